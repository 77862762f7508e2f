#include "output/DiskRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "decode/Decoder.h"

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;

constexpr size_t kReadBytes = size_t{1} << 20;
// A larger pipe means fewer wake-ups of both ends when the driver runs flat out.
constexpr int kPipeBytes = 1 << 20;
// How often the reading thread looks at its stop flag while the pipe is idle.
constexpr int kPollMs = 50;

}  // namespace

DiskRecorder::DiskRecorder(Consumer c) : consumer(std::move(c)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw PlayError(std::string("cannot make a pipe for the recording: ") + std::strerror(errno));
    readFd = fds[0];
    writeFd = fds[1];
    ::fcntl(writeFd, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs wake-ups
    reader = std::thread([this] { Read(); });
}

DiskRecorder::~DiskRecorder() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (writeFd >= 0) ::close(writeFd);
    ::close(readFd);
}

std::string DiskRecorder::DevicePath() const { return "/proc/self/fd/" + std::to_string(writeFd); }

void DiskRecorder::DeviceOpened() {
    if (writeFd >= 0) ::close(writeFd);
    writeFd = -1;
}

void DiskRecorder::Read() {
    std::vector<uint8_t> buffer(kReadBytes);
    bool failed = false;
    while (!stop) {
        pollfd p{readFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::read(readFd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // every writer has closed: the recording is complete
        // After a failure the bytes are still read, so that SDL's audio
        // thread never waits on a full pipe and the device can close.
        if (failed) continue;
        try {
            consumer(buffer.data(), static_cast<size_t>(n));
        } catch (const std::exception& e) {
            Player::CheckedLock lock(mutex);
            error = e.what();
            failed = true;
        }
    }
    Player::CheckedLock lock(mutex);
    done = true;
    ended.notify_all();
}

bool DiskRecorder::Failed() {
    Player::CheckedLock lock(mutex);
    return !error.empty();
}

void DiskRecorder::Finish(std::chrono::milliseconds bound) {
    DeviceOpened();
    bool complete = false;
    {
        Player::CheckedLock lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done && mutex.WaitUntil(ended, deadline) == std::cv_status::no_timeout) {
        }
        complete = done;
    }
    stop = true;
    reader.join();
    Player::CheckedLock lock(mutex);
    if (!error.empty()) throw PlayError(error);
    if (!complete) throw PlayError("the device recording did not end");
}

}  // namespace Kestro::Play
