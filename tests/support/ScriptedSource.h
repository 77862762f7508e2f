#pragma once
// A frame source that follows a script, one step per GetNextFrame call, to
// model a misbehaving host: frames of any size, frames without data, frames
// that claim a sample count their data cannot hold, empty answers, a call that
// blocks, a call that throws. After the script it answers empty. Thread-safe.
//
// Example: ScriptedSource src(S16(2, 44100), {Frames(1000, 20), Empty(5), Throw(Kind::ThrowKestro)});
// gives 20 frames of 1000 sample frames, 5 empty answers, then throws once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "runtime/Exception.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"
#include "tests/support/FakeAudioFrame.h"

namespace Kestro::Testing {

class ScriptedSource : public Player::IAudioFrameSource {
public:
    enum class Kind {
        Frame,             // `value` sample frames of the pattern
        FrameWithoutData,  // a frame of `value` sample frames whose data pointer is null
        HugeCount,         // claims `value` sample frames over 64 bytes of data
        Empty,             // an empty pointer
        Block,             // waits `value` ms (or until Unblock), then gives `frames` sample frames
        ThrowKestro,       // throws Kestro::Exception
        ThrowStd,          // throws std::runtime_error
        ThrowNonError,     // throws the int 42, which no error class catches
    };
    struct Step {
        Kind kind = Kind::Empty;
        uint32_t value = 0;
        uint32_t repeat = 1;
        uint32_t frames = 1024;              // for Block
        std::optional<StreamFormat> format;  // another format than the stream's, for this frame
    };

    ScriptedSource(StreamFormat f, std::vector<Step> steps) : format(f), script(std::move(steps)) {}

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        if (stepIndex >= script.size()) return nullptr;
        const Step step = script[stepIndex];
        if (++repeatIndex >= step.repeat) {
            ++stepIndex;
            repeatIndex = 0;
        }
        const StreamFormat f = step.format.value_or(format);
        switch (step.kind) {
            case Kind::Frame:
                return Give(f, step.value);
            case Kind::FrameWithoutData: {
                const uint64_t first = next;
                next += step.value;
                return FakeAudioFrame::Make(f, step.value, Samples(f, first, step.value), false);
            }
            case Kind::HugeCount:
                return FakeAudioFrame::Make(f, step.value, std::vector<uint8_t>(64, 0x55));
            case Kind::Empty:
                return nullptr;
            case Kind::Block: {
                // Bounded by the step's time; Unblock ends it early.
                blocking = true;
                ++blocks;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::milliseconds(step.value), [&] { return unblock; });
                blocking = false;
                changed.notify_all();
                return Give(f, step.frames);
            }
            case Kind::ThrowKestro:
                ++throws;
                throw Kestro::Exception() << Kestro::DescriptionInfo("scripted source failure");
            case Kind::ThrowStd:
                ++throws;
                throw std::runtime_error("scripted source failure");
            case Kind::ThrowNonError:
                ++throws;
                throw 42;
        }
        return nullptr;
    }

    // Every byte handed out with data, in order.
    std::vector<uint8_t> HandedOut() const {
        std::lock_guard<std::mutex> lock(mutex);
        return handedOut;
    }
    // The script has run out: every later call answers empty.
    bool Finished() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stepIndex >= script.size();
    }
    bool Blocking() const {
        std::lock_guard<std::mutex> lock(mutex);
        return blocking;
    }
    int Throws() const {
        std::lock_guard<std::mutex> lock(mutex);
        return throws;
    }
    size_t Calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // True once a Block step has begun, false after `timeout`.
    bool WaitForBlock(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return blocks > 0; });
    }
    void Unblock() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            unblock = true;
        }
        changed.notify_all();
    }

    const StreamFormat format;

    KESTRO_IMPLEMENT_REFCOUNT

private:
    // The pattern where the format is a real one; for a broken format (a
    // width that is not its type's, an unknown type) plain counting bytes of
    // the length the renderer computes, which the pattern writer cannot fill.
    static std::vector<uint8_t> Samples(const StreamFormat& f, uint64_t first, uint32_t count) {
        const Player::SampleFormatRow* const row = Player::FindSampleFormat(f.sampleType);
        if (row != nullptr && row->bitsPerSample == f.bitsPerSample) return MakePattern(f, first, count);
        std::vector<uint8_t> bytes(size_t{count} * f.BytesPerFrame());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i + 1);
        return bytes;
    }

    boost::intrusive_ptr<Player::IAudioFrame> Give(const StreamFormat& f, uint32_t count) {
        std::vector<uint8_t> bytes = Samples(f, next, count);
        next += count;
        handedOut.insert(handedOut.end(), bytes.begin(), bytes.end());
        return FakeAudioFrame::Make(f, count, std::move(bytes));
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    const std::vector<Step> script;
    size_t stepIndex = 0;            // guarded by mutex
    uint32_t repeatIndex = 0;        // guarded by mutex
    uint64_t next = 0;               // guarded by mutex: pattern position, in sample frames
    size_t calls = 0;                // guarded by mutex
    int blocks = 0;                  // guarded by mutex
    int throws = 0;                  // guarded by mutex
    bool blocking = false;           // guarded by mutex
    bool unblock = false;            // guarded by mutex
    std::vector<uint8_t> handedOut;  // guarded by mutex
    RefCountImpl refCount;
};

// One step of `kind`, `repeat` times.
inline ScriptedSource::Step MakeStep(ScriptedSource::Kind kind, uint32_t value = 0, uint32_t repeat = 1) {
    ScriptedSource::Step s;
    s.kind = kind;
    s.value = value;
    s.repeat = repeat;
    return s;
}
inline ScriptedSource::Step Frames(uint32_t sampleFrames, uint32_t repeat = 1) {
    return MakeStep(ScriptedSource::Kind::Frame, sampleFrames, repeat);
}
inline ScriptedSource::Step Empty(uint32_t repeat = 1) {
    return MakeStep(ScriptedSource::Kind::Empty, 0, repeat);
}

}  // namespace Kestro::Testing
