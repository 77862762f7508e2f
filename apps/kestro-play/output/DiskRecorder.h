#pragma once
// Follows what SDL's disk driver records, as it records it: the driver
// writes into a pipe, and a thread of this class hands each read to a
// consumer. Nothing is stored: a render's size on disk is only its WAV file.
//
// Threads: the reading thread calls the consumer; the main thread calls the
// rest.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "runtime/CheckedMutex.h"

namespace Kestro::Play {

class DiskRecorder {
public:
    using Consumer = std::function<void(const uint8_t* bytes, size_t count)>;

    // Throws PlayError when no pipe can be made.
    explicit DiskRecorder(Consumer consumer);
    // Stops reading (a writer still at it then fails instead of waiting).
    ~DiskRecorder();
    DiskRecorder(const DiskRecorder&) = delete;
    DiskRecorder& operator=(const DiskRecorder&) = delete;

    // The file for SDL_DISKAUDIOFILE: the pipe, by a name that opening for
    // writing gives SDL a descriptor of its own.
    std::string DevicePath() const;
    // SDL has opened its end: lets go of this one, so that the reading ends
    // when SDL closes the device.
    void DeviceOpened();
    // The consumer has thrown: the recording goes on being read, unused.
    bool Failed() KESTRO_EXCLUDES(mutex);
    // Waits until the recording has ended (SDL closed the device) and every
    // byte has been consumed, at most `bound`. Throws PlayError for what the
    // consumer threw, or when the recording did not end in time.
    void Finish(std::chrono::milliseconds bound) KESTRO_EXCLUDES(mutex);

private:
    void Read() KESTRO_EXCLUDES(mutex);

    Consumer consumer;
    int readFd = -1;
    int writeFd = -1;  // ours, until SDL has its own
    std::thread reader;
    std::atomic<bool> stop{false};
    Player::CheckedMutex mutex;
    std::condition_variable ended;               // `done` has been set
    bool done KESTRO_GUARDED_BY(mutex) = false;  // the reading thread has ended
    std::string error KESTRO_GUARDED_BY(mutex);  // what the consumer threw
};

}  // namespace Kestro::Play
