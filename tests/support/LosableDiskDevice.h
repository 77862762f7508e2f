#pragma once
// A recording for SDL's disk driver that a test can take away and give back,
// so that SDL loses the device and later opens it again, through SDL's own
// paths: SDL_DISKAUDIOFILE names a link to a pipe that a thread of this
// class reads into the recording. Lose() closes the reading end, so SDL's
// next write fails and SDL reports the device lost, and points the link where
// no file can be made, so SDL refuses to open the device again; Accept()
// points it at a new pipe with a reader. The recording is every byte the
// device got, across its opens. Thread-safe.
//
// The pipe holds one page (4096 bytes): what is in it when the reader goes
// is lost with the device, as what a dying sound server held.
//
// It also hangs as a sound server does: Hang() makes the next open wait (a
// pipe with no reader yet), Stall() makes the open device's writes wait (the
// reader stops reading), each until Accept().
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace Kestro::Testing {

#if !defined(_WIN32)
class LosableDiskDevice {
public:
    static constexpr size_t kPipeBytes = 4096;

    LosableDiskDevice() : link(dir.File("device")) {
        // A write to a pipe whose reader has gone fails with EPIPE rather
        // than ending the test process.
        ::signal(SIGPIPE, SIG_IGN);
        Accept();
    }
    ~LosableDiskDevice() { StopReader(); }
    LosableDiskDevice(const LosableDiskDevice&) = delete;
    LosableDiskDevice& operator=(const LosableDiskDevice&) = delete;

    // Where SDL_DISKAUDIOFILE points.
    const std::string& Path() const { return link; }

    // The device's writes fail from now on, so SDL reports it lost, and
    // opening it fails until Accept.
    void Lose() {
        StopReader();
        Refuse();
    }
    // Opening the device fails until Accept.
    void Refuse() { Relink(dir.Path() + "/no-such-folder/device"); }
    // The next open succeeds, and the device's first write fails: a device
    // lost as soon as it is opened.
    void FailWrites() {
        StopReader();
        Relink("/dev/full");
    }
    // The next open reaches a new pipe, read into the recording; an open
    // held up by Hang goes on into it, and writes held up by Stall go on.
    void Accept() {
        if (stalled) {
            stalled = false;
            return;
        }
        StopReader();
        std::string fifo;
        std::swap(fifo, hungFifo);
        if (fifo.empty()) fifo = NewFifo();
        reading = true;
        writerClosed = false;
        reader = std::thread([this, fifo] { Read(fifo); });
        Relink(fifo);
    }
    // The next open waits until Accept: the link names a pipe nobody
    // opens for reading yet.
    void Hang() {
        StopReader();
        hungFifo = NewFifo();
        Relink(hungFifo);
    }
    // The open device's writes wait until Accept, once the pipe and the
    // writer's file buffer are full: the reader stops reading.
    void Stall() { stalled = true; }
    // True once a thread of this process waits in the open of a pipe (an
    // open held up by Hang), within `bound`.
    static bool WaitForHeldUpOpen(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        do {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
                std::ifstream wchan(task.path() / "wchan");
                std::string where;
                if (wchan >> where && where == "wait_for_partner") return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    std::vector<uint8_t> Bytes() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recording;
    }
    // The recording once the device has been closed (SDL's close flushes its
    // last buffer into the pipe): waits, bounded, for the reader to see the
    // writer's end.
    std::vector<uint8_t> BytesAfterClose() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!writerClosed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Bytes();
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recording.size();
    }

private:
    std::string NewFifo() {
        const std::string fifo = dir.File("pipe" + std::to_string(++pipes));
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
        return fifo;
    }

    void Relink(const std::string& target) {
        const std::string next = link + ".next";
        ::unlink(next.c_str());
        if (::symlink(target.c_str(), next.c_str()) != 0 || std::rename(next.c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot point " + link + " at " + target);
    }

    // Opens the pipe (waiting for SDL's open, or for StopReader), then reads
    // it until StopReader or the writer's close.
    void Read(const std::string& fifo) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
        uint8_t buffer[16384];
        bool writer = false;  // a writer has opened the pipe: a 0 read is then its close
        while (reading) {
            if (stalled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                writer = true;
                std::lock_guard<std::mutex> lock(mutex);
                recording.insert(recording.end(), buffer, buffer + n);
            } else {
                if (n < 0) writer = true;  // EAGAIN: open, nothing to read yet
                if (n == 0 && writer) writerClosed = true;
                // Nothing yet (or no writer yet): a short nap, not a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::close(fd);
    }

    void StopReader() {
        reading = false;
        if (reader.joinable()) reader.join();
    }

    TempDir dir;
    const std::string link;
    mutable std::mutex mutex;
    std::vector<uint8_t> recording;  // guarded by mutex
    std::atomic<bool> reading{false};
    std::atomic<bool> writerClosed{false};  // the current pipe's writer has closed it
    std::atomic<bool> stalled{false};       // the reader reads nothing meanwhile
    std::thread reader;                     // the test's thread only
    int pipes = 0;                          // the test's thread only
    std::string hungFifo;                   // the test's thread only: Hang's pipe, not read yet
};
#else
// Windows has no pipe behind a link that a test could take away from the
// disk driver: tests that lose the device do not run there. This stand-in
// only lets them compile; making one throws.
class LosableDiskDevice {
public:
    static constexpr size_t kPipeBytes = 4096;
    LosableDiskDevice() { throw std::runtime_error("no losable disk device on Windows"); }
    const std::string& Path() const { return link; }
    void Lose() {}
    void Refuse() {}
    void FailWrites() {}
    void Accept() {}
    void Hang() {}
    void Stall() {}
    static bool WaitForHeldUpOpen(std::chrono::milliseconds) { return false; }
    std::vector<uint8_t> BytesAfterClose() const { return {}; }
    size_t Size() const { return 0; }

private:
    std::string link;
};
#endif

}  // namespace Kestro::Testing
