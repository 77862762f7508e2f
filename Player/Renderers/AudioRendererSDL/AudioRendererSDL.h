#pragma once
// The renderer: plays a host's frame source through a one-second SDL ring,
// refilled one half at a time by a feeder thread, and keeps a playback clock.
//
// Threads:
// - host threads call the two interfaces (any number, at any time);
// - the feeder thread runs FeederLoop: it refills the half that is not
//   playing and tells the host's end listener (with no renderer lock held);
// - SDL's audio thread runs the sound buffer's callback and never enters here.
//
// Locks, always taken in this order: controlMutex (starting, stopping, Play,
// Pause, Seek), bufferMutex (stream state, writing the ring), clockMutex (the
// clock's fields; held only briefly, so reading the position never waits for
// a refill or for the host's source). The sound buffer's own locks come after
// all three. No thread waits for the feeder's end while it holds any of them.
//
// The ring, worked through for 16-bit stereo at 44 100 Hz:
//   bytesPerSecond = 4 x 44 100 = 176 400; ring = 176 400 bytes (one second);
//   half 0 = [0, 88 200), half 1 = [88 200, 176 400).
//   A cursor of 100 000 lies in half 1, 11 800 bytes in:
//   position = halfStartTime[1] + 11 800 x 1 000 000 / 176 400 (66 893 us).
// For an odd sample rate the ring is one sample frame longer than a second
// (8-bit mono at 11 025 Hz: 11 026 bytes, halves of 5 513), so both halves are
// equal, whole sample frames and together cover every byte of the ring.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "Player/Renderers/AudioRendererSDL/IAudioRenderer.h"
#include "Player/Renderers/AudioRendererSDL/IAudioRendererControl.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundBuffer.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "runtime/IAudioFrame.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IBlob.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/PlayerEvent.h"
#include "runtime/PlayerMutex.h"
#include "runtime/PlayerThread.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SmartTimer.h"

namespace Kestro::Player {

class AudioRendererSDL : public virtual IAudioRenderer, public virtual IAudioRendererControl {
public:
    // Tells the SDL session about the new device and makes the sound library.
    // Throws DeviceAudioError when there is no sound library (the session is
    // then told that the device is gone again).
    AudioRendererSDL();

    uint32_t AddRef() const override { return refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return refCount.GetRefCountImpl(); }
    // Destroys the renderer, on the calling thread, when the count reaches 0.
    uint32_t Release() const override;

    // IAudioRenderer; any host thread, and the feeder thread (from the end
    // listener).
    bool Open(IAudioFrameSource* source, IPlaybackEndListener* listener) override;
    bool Play() override;
    void Pause() override;
    bool IsPlaying() override;
    void Seek(int64_t time) override;
    int64_t GetPosition() override;

    // IAudioRendererControl; any thread.
    void SetVolume(int32_t volume) override;
    int32_t GetVolume() override;

protected:
    // Stops the feeder (waiting for its end unless called on it), drops the
    // stream, releases the library and the event, and tells the SDL session.
    ~AudioRendererSDL() override;

private:
    friend struct AudioRendererSDLTestPeer;

    // What one feeder thread shares with its renderer. The thread holds its
    // own reference, so it can still read its flags after the renderer has
    // been destroyed on the feeder thread itself (by the end listener).
    struct FeederControl {
        explicit FeederControl(AudioRendererSDL* r) : renderer(r) {}
        AudioRendererSDL* const renderer;  // fixed; not to be touched once `stop` is set
        // Set under controlMutex by whoever takes the thread out of the
        // renderer; once set, the thread never touches the renderer again.
        std::atomic<bool> stop{false};
        // Set under controlMutex by the thread itself once an error ended it;
        // it touches nothing afterwards, so Play may start a successor.
        std::atomic<bool> ended{false};
        // Feeder thread only: another half was already due after the last
        // fill (the callback ran ahead), so the next pass does not wait.
        bool behind = false;
        // Feeder thread only: the last fill could not lock its half, so the
        // next pass tries again after the short wait rather than at once.
        bool retry = false;
        // Feeder thread only: the played count and the time at the previous
        // pass, to tell a device that plays faster than real time.
        uint64_t lastPlayed = 0;
        std::chrono::steady_clock::time_point lastPass{};
    };

    // A feeder thread taken out of the renderer, to be waited for and released
    // once the caller holds no renderer lock: its destructor does both, so
    // declare it before the locks of a scope.
    struct FeederJoin {
        FeederJoin() = default;
        FeederJoin(const FeederJoin&) = delete;
        FeederJoin& operator=(const FeederJoin&) = delete;
        ~FeederJoin();
        PlayerThreadPtr thread;  // empty: nothing to wait for
        bool self = false;       // taken out by the feeder itself: it ends after its pass, no wait
    };

    // Takes the first frame of the source and adds its duration to
    // pulledDuration. bufferMutex held.
    boost::intrusive_ptr<IAudioFrame> PullNextFrame();
    // Writes half 0 or 1 of the ring with the stream's next bytes and records
    // the half's start time. True when it took something from the stream.
    // bufferMutex held by the caller (feeder pass, Play, Seek, StartFeeder).
    bool FillHalf(int32_t half);
    // The clock, in microseconds from the last Open or Seek; INT64_MIN when
    // onlyWhilePlaying and the buffer is stopped. Takes clockMutex only.
    int64_t GetClockPosition(bool onlyWhilePlaying);
    // Creates, prefills and starts the feeder. controlMutex held (once) by
    // the caller; a feeder that had to be undone is handed over in `undone`.
    bool StartFeeder(FeederJoin& undone);
    // Entry of the feeder thread; the argument is its FeederControl.
    static uint32_t FeederLoop(PlayerThread* thread);
    // One pass of the feeder; false when the thread is to end. The renderer is
    // not touched after the end listener has been called unless it returns true.
    bool FeederPass(PlayerThread* thread, FeederControl& control);
    // After an error in a pass: stops the sound buffer so that nothing waits
    // for refills that will not come, and marks the thread ended.
    static void FeederEndedByItself(FeederControl& control);
    // Calls the end listener with no renderer lock held, keeping the renderer
    // alive across the call; the call may destroy it. Feeder thread.
    void NotifyPlaybackEnd(const FeederControl& control);
    // Stops the feeder and waits for its end unless called on it. No renderer
    // lock may be held by the caller.
    void StopFeeder();
    // Drops the open stream after stopping the feeder. No renderer lock held.
    void CloseStream();

    // Helpers of the safe stop, with controlMutex held. Takes the feeder out:
    // destroys the timer, stops a playing buffer (rewinding it when `rewind`),
    // sets the stop flags and wakes the thread; the caller waits through `join`.
    void DetachFeederLocked(FeederJoin& join, bool rewind);
    // Returns holding controlMutex with no feeder left (waiting for each
    // feeder's end without holding a lock).
    std::unique_lock<PlayerMutex> LockControlWithoutFeeder();
    // CloseStream's work once the feeder is gone; controlMutex held.
    void DropStreamLocked();
    // How long the feeder may sleep before its next pass: until the next half
    // is due (at most the timer's period), 0 when one is due now, and the
    // 8 ms wait when there is nothing to go by or the device plays faster
    // than real time. Feeder thread; takes clockMutex.
    uint32_t FeederWaitMs(FeederControl& control);
    // The half the feeder is to write next, or -1 when none is due yet: half
    // k is due once half k - 2, whose place it takes, has been played.
    // bufferMutex held.
    int32_t HalfDue();
    // Rewrites the ring from half 0 and moves the cursor to 0; controlMutex
    // and bufferMutex held.
    void RewriteFromHalfZeroLocked();
    // The byte length of a frame, false when it cannot be copied (no
    // readable format, or longer than 2^31 - 1 bytes). bufferMutex held.
    static bool FrameByteLength(IAudioFrame& frame, uint32_t& length);
    // Half size in bytes. Under bufferMutex or clockMutex.
    uint32_t HalfBytes() const { return static_cast<uint32_t>(bufferBytes / 2); }
    // Adds a reference unless the count is already 0 (destruction has begun).
    bool TryAddRef() const;

    // --- Fields. "all three" = written with controlMutex, bufferMutex and
    // clockMutex held, so a holder of any one of them may read it.
    RefCountImpl refCount;                         // its own (atomic)
    boost::intrusive_ptr<ISoundLib> soundLib;      // constructor and destructor only
    boost::intrusive_ptr<ISoundBuffer> soundBuffer;  // all three; empty while no stream is open
    PlayerThreadPtr feederThread;                  // controlMutex; empty while there is no feeder
    PlayerEvent* wakeEvent = nullptr;              // constructor and destructor only
    boost::thread::id feederThreadId;              // controlMutex; id of no thread when none
    std::unique_ptr<SmartTimer> refillTimer;       // controlMutex; non-null only with a feeder
    // controlMutex: true from the moment a feeder is told to end until the
    // next one starts. Each thread reads its own flag (FeederControl::stop).
    std::atomic<bool> stopRequested{false};
    // The alignments keep what a position reading touches (clockMutex, the
    // clock's fields, baseTime) off the cache lines that a fill writes for
    // every frame (bufferMutex, currentFrame, the carry-over, pulledDuration),
    // so a reading during a refill does not wait for those lines; the order
    // of the fields is unchanged.
    PlayerMutex controlMutex;
    PlayerMutex bufferMutex;
    alignas(64) PlayerMutex clockMutex;
    uint64_t bufferBytes = 0;                      // all three: ring size, one second (even)
    alignas(64) boost::intrusive_ptr<IAudioFrame> currentFrame;  // bufferMutex: taken, not yet (fully) written
    int32_t pendingOffset = 0;                     // bufferMutex: carry-over bytes written so far
    int32_t pendingLength = 0;                     // bufferMutex: valid carry-over bytes
    alignas(64) int64_t lastPosition = 0;          // clockMutex: the clock's last answer
    int64_t halfStartTime[2] = {0, 0};             // bufferMutex and clockMutex: media time of each half
    int32_t filledHalf = 3;                        // bufferMutex and clockMutex: half written last, 3 none
    std::atomic<int32_t> fillingHalf{3};           // written by FillHalf (bufferMutex); read by the clock
    std::atomic<int32_t> volume{100};              // any thread: stored whole, unchanged
    uint64_t bytesPerSecond = 0;                   // all three
    boost::intrusive_ptr<IBlob> pendingBlob;       // bufferMutex: carry-over storage
    std::atomic<IAudioFrameSource*> source{nullptr};         // written by Open before any lock; read whole
    std::atomic<IPlaybackEndListener*> endListener{nullptr};  // as source
    double pulledDuration = 0.0;                   // bufferMutex: microseconds taken since Open or Seek
    alignas(64) int64_t baseTime = 0;              // bufferMutex and clockMutex: time of the last Seek

    // Added for the safe forms.
    // bufferMutex: bytes of currentFrame already written when the carry-over
    // storage could not be had (the rest is written from the frame itself at
    // the next fill), and that frame's byte length; 0 and 0 otherwise.
    uint32_t heldOffset = 0;
    uint32_t heldLength = 0;
    uint8_t silenceByte = 0;                       // bufferMutex: 0x80 for unsigned 8-bit, else 0
    // How far the ring has been written and played, so that the feeder never
    // misses a half (a callback that outruns it plays both halves between two
    // passes, and the cursor alone cannot tell that lap from no progress).
    // Half k, counted from the last rewrite of half 0 (k = 0), lies at ring
    // half k % 2 and at played bytes [k x half, (k + 1) x half) after
    // playedAtRewrite. Example, halves of 88 200 bytes: after the prefill
    // (halvesWritten 1) the feeder writes half 1 once 0 bytes have played,
    // half 2 (ring half 0) once 88 200 have, half 3 once 176 400 have.
    uint64_t playedAtRewrite = 0;                  // bufferMutex and clockMutex: the buffer's played count at the rewrite
    uint64_t halvesWritten = 0;                    // bufferMutex and clockMutex: halves written since (Lock succeeded)
    std::shared_ptr<FeederControl> feederControl;  // controlMutex: the running feeder's flags
    // Serialises Release with TryAddRef, so that the feeder never revives a
    // renderer whose count has reached 0. Never held across anything else.
    mutable std::mutex lifeMutex;
};

}  // namespace Kestro::Player
