/*
 * Lets tests build a bare renderer, run a single half fill, read its inner fields and set a few of
 * them. The functions are static, keep no state and work on the renderer passed in. Ring sizes,
 * half start times and clock fields are read under clockMutex, the held frame and carry-over under
 * bufferMutex, the feeder and timer under controlMutex. Each lock is dropped before the function
 * returns, so two reads in a row are not one snapshot while a feeder runs.
 */
#pragma once
// White-box access to the renderer for tests (never part of the plugin).
// Each read takes the lock that guards the field.
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "tests/renderer/ControlledSoundLib.h"

namespace Kestro::Player {

struct AudioRendererSDLTestPeer {
    using R = AudioRendererSDL;

    // The intrusive_ptr counts the first reference, so the object lives by its reference count and
    // a test must not delete it.
    static boost::intrusive_ptr<R> Make() { return boost::intrusive_ptr<R>(new R()); }

    // One fill, as the feeder does it (bufferMutex held around the call).
    static bool FillHalf(R& r, int32_t half) {
        PlayerMutexLock buffer(&r.bufferMutex);
        return r.FillHalf(half);
    }
    // Takes no lock here, unlike the field reads below.
    static int64_t Clock(R& r, bool onlyWhilePlaying) { return r.GetClockPosition(onlyWhilePlaying); }

    // The cast is unchecked: it holds only while the renderer's buffer was made by the controlled
    // sound library. The pointer is borrowed and does not keep the buffer alive; with no buffer it
    // is null.
    static Testing::ControlledSoundBuffer* Buffer(R& r) {
        PlayerMutexLock clock(&r.clockMutex);
        return static_cast<Testing::ControlledSoundBuffer*>(r.soundBuffer.get());
    }
    static bool HasFeeder(R& r) {
        PlayerMutexLock control(&r.controlMutex);
        return static_cast<bool>(r.feederThread);
    }
    static bool HasTimer(R& r) {
        PlayerMutexLock control(&r.controlMutex);
        return static_cast<bool>(r.refillTimer);
    }

    // Field reads, under the field's own lock.
    static uint64_t BufferBytes(R& r) { PlayerMutexLock l(&r.clockMutex); return r.bufferBytes; }
    static uint64_t BytesPerSecond(R& r) { PlayerMutexLock l(&r.clockMutex); return r.bytesPerSecond; }
    static uint32_t HalfBytes(R& r) { PlayerMutexLock l(&r.clockMutex); return r.HalfBytes(); }
    static double PulledDuration(R& r) { PlayerMutexLock l(&r.bufferMutex); return r.pulledDuration; }
    // half must be 0 or 1, as it indexes the array directly.
    static int64_t HalfStartTime(R& r, int half) { PlayerMutexLock l(&r.clockMutex); return r.halfStartTime[half]; }
    static int32_t FilledHalf(R& r) { PlayerMutexLock l(&r.clockMutex); return r.filledHalf; }
    // An atomic, so it is read without a mutex.
    static int32_t FillingHalf(R& r) { return r.fillingHalf.load(); }
    static int32_t PendingOffset(R& r) { PlayerMutexLock l(&r.bufferMutex); return r.pendingOffset; }
    static int32_t PendingLength(R& r) { PlayerMutexLock l(&r.bufferMutex); return r.pendingLength; }
    static uint32_t HeldOffset(R& r) { PlayerMutexLock l(&r.bufferMutex); return r.heldOffset; }
    static bool HoldsFrame(R& r) { PlayerMutexLock l(&r.bufferMutex); return static_cast<bool>(r.currentFrame); }
    // A missing blob reads as 0, so a failed allocation can be checked without touching a null
    // pointer.
    static uint64_t BlobSize(R& r) {
        PlayerMutexLock l(&r.bufferMutex);
        return r.pendingBlob ? r.pendingBlob->GetSize() : 0;
    }
    // The lock covers fetching the pointer, not the bytes behind it: look at the data only while
    // no feeder can be filling.
    static IBlob* Blob(R& r) { PlayerMutexLock l(&r.bufferMutex); return r.pendingBlob.get(); }
    static int64_t LastPosition(R& r) { PlayerMutexLock l(&r.clockMutex); return r.lastPosition; }
    static int64_t BaseTime(R& r) { PlayerMutexLock l(&r.clockMutex); return r.baseTime; }
    static bool HasWakeEvent(R& r) { return r.wakeEvent != nullptr; }

    // Field writes for clock cases.
    static void SetHalfStartTime(R& r, int half, int64_t t) { PlayerMutexLock l(&r.clockMutex); r.halfStartTime[half] = t; }
    static void SetFillingHalf(R& r, int32_t half) { r.fillingHalf = half; }
    static void SetLastPosition(R& r, int64_t t) { PlayerMutexLock l(&r.clockMutex); r.lastPosition = t; }
    // Clears only the renderer's pointer to its source; buffer, held frame and clock stay as they
    // are.
    static void DetachSource(R& r) { r.source.store(nullptr); }
};

}  // namespace Kestro::Player

namespace Kestro::Testing {

using Peer = Player::AudioRendererSDLTestPeer;

}  // namespace Kestro::Testing
