#pragma once
// What the host-view tests share: a device on SDL's disk driver running flat
// out, a source whose host can reposition it (as after a seek), and the time
// scale of sanitizer builds.
//
// The renderer is driven only through the plugin's interfaces, as a host
// drives it; the recording is what SDL's audio thread produced.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/SlowFactor.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

// How much slower this build runs: loops are divided and waits multiplied by
// it. KESTRO_TRANSPORT_SLOWDOWN overrides (e.g. for a loaded machine).
inline int Slowdown() {
    if (const char* v = std::getenv("KESTRO_TRANSPORT_SLOWDOWN"); v && std::atoi(v) > 0) return std::atoi(v);
    return kSanitizedBuild ? 5 : 1;
}

// A bound for waits on playback: generous, since these are hang checks; the
// disk driver plays a second of audio in a few milliseconds.
inline std::chrono::milliseconds PlaybackBound() { return std::chrono::milliseconds(10000 * Slowdown()); }

// One output device through the plugin's entry point, recording into a file
// of its own. Declare the source and listener before it: the renderer calls
// them until it is released.
class DiskDevice {
public:
    // `driver`: another SDL driver than the disk driver (nothing is recorded then).
    explicit DiskDevice(const std::string& name, const char* driver = "disk")
        : path(TempPath(FileName(name) + ".raw")) {
        std::remove(path.c_str());
        // Read by SDL when the renderer opens a stream: each Open starts the file afresh.
        UseDiskDriver(path, 0);
        // Read when the device starts SDL's audio.
        SetEnv("SDL_AUDIODRIVER", driver);
        devicesBefore = Player::SDLManager::Get().GetAudioDeviceCount();
        device = Player::CreateAudioOutputDevice();
        renderer = device->GetRenderer();
        control = device->GetRendererControl();
    }
    ~DiskDevice() {
        Release();
        std::remove(path.c_str());
    }
    DiskDevice(const DiskDevice&) = delete;
    DiskDevice& operator=(const DiskDevice&) = delete;

    // Drops every reference; the last one closes SDL's device, which closes
    // (and so flushes) the recording. An end notice under way keeps the
    // renderer alive until the listener returns, and the renderer is then
    // destroyed on the feeder thread: returns once the SDL session no longer
    // counts the device, so the recording is complete and the listener and
    // the source are no longer called.
    void Release() {
        control.reset();
        renderer.reset();
        device.reset();
        WaitUntil([this] { return Player::SDLManager::Get().GetAudioDeviceCount() <= devicesBefore; },
                  PlaybackBound());
    }
    // Releases everything and returns the whole recording.
    std::vector<uint8_t> Finish() {
        Release();
        return ReadFile(path);
    }
    // Bytes in the file now. SDL writes each device buffer after the callback
    // has made it, through a buffered file: the file lags the callback by at
    // most one device buffer and the file's buffer (FileLagBytes).
    uint64_t RecordedBytes() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? 0 : static_cast<uint64_t>(size);
    }

    // A test name as a file name (parameterised names hold '/').
    static std::string FileName(std::string name) {
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }

    const std::string path;
    int devicesBefore = 0;  // devices the SDL session counted before this one
    boost::intrusive_ptr<Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Player::IAudioRenderer> renderer;
    boost::intrusive_ptr<Player::IAudioRendererControl> control;
};

// Opens `source` on `dev` with `listener`, which stores the renderer's
// position at its first end notice in `firstEnd` (left alone while it holds
// anything but kNoPosition). Inside the notice the renderer holds itself
// alive: the plain pointer is safe.
constexpr int64_t kNoPosition = INT64_MIN;
inline bool OpenKeepingFirstEnd(DiskDevice& dev, Player::IAudioFrameSource& source,
                                RecordingListener& listener, std::atomic<int64_t>& firstEnd) {
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    listener.SetAction([renderer, &firstEnd] {
        int64_t none = kNoPosition;
        firstEnd.compare_exchange_strong(none, renderer->GetPosition());
    });
    return renderer->Open(&source, &listener);
}

// The sound of a 16-bit recording ends with the last `tail` bytes of `stream`
// (after a seek: the new position's). The pattern has no silent sample, so
// the sound ends at the last non-zero one.
inline ::testing::AssertionResult SoundEndsWith(const std::vector<uint8_t>& rec,
                                                const std::vector<uint8_t>& stream, size_t tail) {
    if (stream.size() <= tail) return ::testing::AssertionFailure() << "the stream is shorter than " << tail;
    size_t end = rec.size() - rec.size() % 2;
    while (end >= 2 && rec[end - 1] == 0 && rec[end - 2] == 0) end -= 2;
    if (end < tail) return ::testing::AssertionFailure() << "no sound in the recording";
    if (!std::equal(stream.end() - static_cast<std::ptrdiff_t>(tail), stream.end(),
                    rec.begin() + static_cast<std::ptrdiff_t>(end - tail)))
        return ::testing::AssertionFailure()
               << "the recording's sound does not end with the stream after the seek";
    return ::testing::AssertionSuccess();
}

// Upper bound of what the callback has made but the file does not show yet:
// one device buffer of 1024 sample frames in SDL's hands (made, not yet
// written), and the C library's file buffer (glibc: one block, 4 KiB, below
// BUFSIZ).
inline uint64_t FileLagBytes(const StreamFormat& f) { return 1024 * f.BytesPerFrame() + BUFSIZ; }

// A host's source of pattern frames of one size that the host can reposition,
// as it does after a seek: Reposition starts a new epoch, whose frames follow
// the pattern from the given sample frame. Each epoch ends after `framesPerEpoch`
// frames. Remembers, per epoch, the bytes and where each frame began. Each
// frame costs `pace` (a decoder's work), which keeps a flat-out device from
// playing a whole stream between two looks of the test. Thread-safe.
class EpochSource : public Player::IAudioFrameSource {
public:
    EpochSource(StreamFormat f, uint32_t frameSize, uint32_t framesPerEpoch,
                std::chrono::microseconds perFrame = std::chrono::microseconds(0))
        : format(f), size(frameSize), pace(perFrame), limit(framesPerEpoch), epochs(1) {}

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        if (pace.count() > 0) SleepAtLeast(pace);
        std::lock_guard<std::mutex> lock(mutex);
        Epoch& e = epochs.back();
        if (e.frameStarts.size() >= limit) return nullptr;
        std::vector<uint8_t> bytes = MakePattern(format, e.next, size);
        e.next += size;
        e.frameStarts.push_back(e.bytes.size());
        e.bytes.insert(e.bytes.end(), bytes.begin(), bytes.end());
        return FakeAudioFrame::Make(format, size, std::move(bytes));
    }

    // From now on, frames from sample frame `frame` of the pattern.
    void Reposition(uint64_t frame) {
        std::lock_guard<std::mutex> lock(mutex);
        epochs.emplace_back();
        epochs.back().next = frame;
    }
    std::vector<uint8_t> Bytes(size_t epoch) const {
        std::lock_guard<std::mutex> lock(mutex);
        return epochs.at(epoch).bytes;
    }
    std::vector<size_t> FrameStarts(size_t epoch) const {
        std::lock_guard<std::mutex> lock(mutex);
        return epochs.at(epoch).frameStarts;
    }
    size_t FramesGiven(size_t epoch) const {
        std::lock_guard<std::mutex> lock(mutex);
        return epochs.at(epoch).frameStarts.size();
    }
    bool Exhausted() const {
        std::lock_guard<std::mutex> lock(mutex);
        return epochs.back().frameStarts.size() >= limit;
    }

    const StreamFormat format;
    const uint32_t size;
    const std::chrono::microseconds pace;

    KESTRO_IMPLEMENT_REFCOUNT

private:
    struct Epoch {
        uint64_t next = 0;                // next sample frame of the pattern
        std::vector<uint8_t> bytes;       // every byte handed out
        std::vector<size_t> frameStarts;  // offset in `bytes` of each frame
    };
    mutable std::mutex mutex;
    const uint32_t limit;
    std::vector<Epoch> epochs;  // guarded by mutex
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
