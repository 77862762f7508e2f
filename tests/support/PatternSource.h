#pragma once
// A host frame source that hands out the pattern of StreamFormat.h in frames
// of chosen sizes, and remembers every byte it handed out. Thread-safe.
//
// Example: PatternSource src(S16(2, 44100), 44100, {1000, 333});
// hands out one second in frames of 1000, 333, 1000, 333, ... sample frames
// (the last one shorter), then empty pointers.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"
#include "tests/support/FakeAudioFrame.h"

namespace Kestro::Testing {

class PatternSource : public Player::IAudioFrameSource {
public:
    // What the hook tells GetNextFrame to do at one call.
    enum class Action { Give, GiveEmpty, GiveWithoutData };
    // Called at every GetNextFrame with the call's index (from 0), before a
    // frame is made; may also block or throw to model a misbehaving host.
    using Hook = std::function<Action(size_t call)>;

    PatternSource(StreamFormat f, uint64_t totalFrames, std::vector<uint32_t> sizes)
        : format(f), total(totalFrames), frameSizes(std::move(sizes)) {}

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        Hook h;
        size_t call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            call = calls++;
            h = hook;
        }
        const Action action = h ? h(call) : Action::Give;
        std::lock_guard<std::mutex> lock(mutex);
        if (action == Action::GiveEmpty || next >= total) return nullptr;
        const uint32_t size = frameSizes.empty() ? 1024 : frameSizes[given % frameSizes.size()];
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, total - next));
        std::vector<uint8_t> bytes = MakePattern(format, next, count);
        ++given;
        next += count;
        if (action == Action::GiveWithoutData)
            return FakeAudioFrame::Make(format, count, std::move(bytes), false);
        handedOut.insert(handedOut.end(), bytes.begin(), bytes.end());
        return FakeAudioFrame::Make(format, count, std::move(bytes));
    }

    void SetHook(Hook h) {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(h);
    }
    // Every byte handed out with data, in order.
    std::vector<uint8_t> HandedOut() const {
        std::lock_guard<std::mutex> lock(mutex);
        return handedOut;
    }
    bool Exhausted() const {
        std::lock_guard<std::mutex> lock(mutex);
        return next >= total;
    }
    size_t Calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Starts the pattern again at sample frame `frame`, as a host does after a seek.
    void Reposition(uint64_t frame) {
        std::lock_guard<std::mutex> lock(mutex);
        next = frame;
        handedOut.clear();
    }

    const StreamFormat format;

    KESTRO_IMPLEMENT_REFCOUNT

private:
    mutable std::mutex mutex;
    const uint64_t total;
    const std::vector<uint32_t> frameSizes;
    uint64_t next = 0;               // guarded by mutex: the next sample frame to hand out
    size_t given = 0;                // guarded by mutex
    size_t calls = 0;                // guarded by mutex
    Hook hook;                       // guarded by mutex
    std::vector<uint8_t> handedOut;  // guarded by mutex
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
