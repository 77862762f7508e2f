#pragma once
// White-box access to the renderer for tests (never part of the plugin).
// Each read takes the lock that guards the field.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <utility>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "tests/support/TestSoundLib.h"

namespace Kestro::Player {

struct AudioRendererSDLTestPeer {
    using R = AudioRendererSDL;

    static boost::intrusive_ptr<R> Make(boost::intrusive_ptr<ISoundLib> lib) {
        return boost::intrusive_ptr<R>(new R(std::move(lib)));
    }

    // One fill, as the feeder does it (bufferMutex held around the call).
    static bool FillHalf(R& r, int32_t half) {
        PlayerMutexLock buffer(&r.bufferMutex);
        return r.FillHalf(half) == R::Fill::kTook;
    }
    static int64_t Clock(R& r, bool onlyWhilePlaying) {
        PlayerMutexLock clock(&r.clockMutex);
        return r.ClockPositionLocked(onlyWhilePlaying);
    }

    // The open stream's buffer, of a renderer made on a TestSoundLib.
    static Testing::TestSoundBuffer* Buffer(R& r) {
        PlayerMutexLock clock(&r.clockMutex);
        return static_cast<Testing::TestSoundBuffer*>(r.soundBuffer.get());
    }
    // The same, held: it stays usable while the renderer drops it.
    static boost::intrusive_ptr<Testing::TestSoundBuffer> HeldBuffer(R& r) {
        PlayerMutexLock clock(&r.clockMutex);
        return boost::intrusive_ptr<Testing::TestSoundBuffer>(
            static_cast<Testing::TestSoundBuffer*>(r.soundBuffer.get()));
    }
    static bool HasFeeder(R& r) {
        PlayerMutexLock control(&r.controlMutex);
        return r.feeder.Running();
    }
    // What the refill timer's tick does: the feeder looks for work now.
    static void TickRefillTimer(R& r) { r.feeder.Wake(); }

    // Field reads, under the field's own lock.
    static uint64_t BufferBytes(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.shape.ringBytes;
    }
    static uint64_t BytesPerSecond(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.shape.bytesPerSecond;
    }
    static uint32_t HalfBytes(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.shape.halfBytes;
    }
    // The duration of the frames taken, to the nearest microsecond.
    static int64_t TakenMicros(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.takenDuration.Rounded();
    }
    static int64_t HalfStartTime(R& r, int half) {
        PlayerMutexLock l(&r.clockMutex);
        return r.clock.HalfStart(half);
    }
    // Halves written since the ring was last written from half 0.
    static uint64_t HalvesWritten(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        return r.schedule.HalvesWritten();
    }
    // A half's bytes as the refill schedule counts them, under clockMutex
    // (which a refill waiting in the ring's Lock does not hold).
    static uint32_t ScheduledHalfBytes(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        return r.schedule.HalfBytes();
    }
    // Bytes the callback has played since that rewrite.
    static uint64_t PlayedSinceRewrite(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        uint64_t played = 0;
        if (r.soundBuffer) r.soundBuffer->GetPlayedBytes(&played);
        return r.schedule.PlayedSinceRestart(played);
    }
    static bool RewriteDue(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        return r.schedule.RewriteDue();
    }
    // Bytes of a frame that did not fit into its half, not written yet.
    static uint32_t CarryOverBytes(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.carryOver.Remaining();
    }
    // The carry-over is written from the host's frame itself (no storage).
    static bool CarryOverHoldsFrame(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.carryOver.HoldsFrame();
    }
    // A frame is taken and none of it written.
    static bool HoldsFrame(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return static_cast<bool>(r.currentFrame);
    }
    static uint64_t BlobSize(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.carryOver.StorageBytes();
    }
    static IBlob* Blob(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.carryOver.Storage();
    }
    static int64_t LastPosition(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        return r.clock.LastAnswer();
    }
    static int64_t BaseTime(R& r) {
        PlayerMutexLock l(&r.clockMutex);
        return r.baseTime;
    }

    static void DetachSource(R& r) { r.source.store(nullptr); }
    // Where the carry-over storage comes from from now on (to make it fail).
    static void SetBlobMaker(R& r, FrameCarryOver::BlobMaker maker) {
        PlayerMutexLock l(&r.bufferMutex);
        r.carryOver.SetBlobMaker(maker);
    }
};

}  // namespace Kestro::Player

namespace Kestro::Testing {

using Peer = Player::AudioRendererSDLTestPeer;

}  // namespace Kestro::Testing
