#pragma once
// What the renderer's benchmark programs share: white-box access to the
// renderer, a frame source that hands out frames from a fixed pool (so that
// the host's side allocates nothing and costs next to nothing), and a
// listener that ignores the end of the stream.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TestSoundLib.h"

namespace Kestro::Player {

struct AudioRendererSDLTestPeer {
    using R = AudioRendererSDL;

    // One fill, as the feeder makes it (bufferMutex held around the call).
    static bool FillHalf(R& r, int32_t half) {
        PlayerMutexLock buffer(&r.bufferMutex);
        return r.FillHalf(half) == R::Fill::kTook;
    }
    // The open stream's buffer, of a renderer made on a TestSoundLib.
    static Testing::TestSoundBuffer* Buffer(R& r) {
        PlayerMutexLock clock(&r.clockMutex);
        return static_cast<Testing::TestSoundBuffer*>(r.soundBuffer.get());
    }
    static uint32_t HalfBytes(R& r) {
        PlayerMutexLock buffer(&r.bufferMutex);
        return r.shape.halfBytes;
    }
};

}  // namespace Kestro::Player

namespace Kestro::Bench {

// An endless stream of frames of `frameSize` sample frames, handed out in
// turn from a pool that holds at least `minFrames` sample frames of the test
// pattern, so a half's worth of samples comes from as much memory as a plain
// copy of the half reads. Allocates only when built. One reading thread at a
// time (the renderer's bufferMutex sees to that).
class PoolSource final : public Player::IAudioFrameSource {
public:
    PoolSource(const Testing::StreamFormat& f, uint32_t frameSize, uint64_t minFrames) {
        const uint64_t count = minFrames / frameSize + 2;
        for (uint64_t i = 0; i < count; ++i)
            frames.push_back(Testing::FakeAudioFrame::Make(
                f, frameSize, Testing::MakePattern(f, i * frameSize, frameSize)));
    }

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        const size_t at = next;
        next = next + 1 == frames.size() ? 0 : next + 1;
        return frames[at];
    }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~PoolSource() override = default;
    std::vector<boost::intrusive_ptr<Testing::FakeAudioFrame>> frames;  // fixed after construction
    size_t next = 0;                                                    // the reading thread's
    RefCountImpl refCount;
};

class QuietListener final : public Player::IPlaybackEndListener {
public:
    void OnPlaybackEnd() override {}
    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~QuietListener() override = default;
    RefCountImpl refCount;
};

}  // namespace Kestro::Bench
