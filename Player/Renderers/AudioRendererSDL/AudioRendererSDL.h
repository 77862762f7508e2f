#pragma once
// The renderer: plays a host's frame source through a one-second SDL ring,
// refilled one half at a time by a feeder thread, and keeps a playback clock.
// It holds the stream's lifetime, the transport (Play, Pause, Seek) and the
// feeder's pass; the arithmetic lives in its units: PlaybackClock (the
// position), HalfSchedule (which half is due, and when) and FrameCarryOver
// (the rest of a frame that did not fit into its half); the feeder thread's
// life cycle in FeederThread.
//
// Threads:
// - host threads call the two interfaces (any number, at any time);
// - the feeder thread runs FeederPass: it writes the ring (the first half
//   after Play, the rewrite after a Seek, the refills of the half that is not
//   playing) and tells the host's end listener. After Open only the feeder
//   calls the host's objects, one call at a time (FeederState's turn), with
//   no renderer lock held; Play and Seek hand their writing to it and wait
//   for it, bounded;
// - SDL's audio thread runs the sound buffer's callback and never enters here.
//
// Locks, always taken in this order, each once (the compiler checks the
// annotations below): controlMutex (starting and stopping the feeder, Play,
// Pause, Seek, Open), bufferMutex (the stream's frames and the writing of the
// ring; held by the feeder for each pass), clockMutex (the clock, the
// schedule and the sound buffer pointer; held only briefly, so reading the
// position never waits for a refill or for the host's source). The sound
// buffer's own locks come after all three, and FeederState's lock after
// everything, FeederThread's after controlMutex (a leaf, held across
// nothing). No thread waits for the feeder's end, or for its work, while
// it holds any of them.
//
// The ring, worked through for 16-bit stereo at 44 100 Hz:
//   bytesPerSecond = 4 x 44 100 = 176 400; ring = 176 400 bytes (one second);
//   half 0 = [0, 88 200), half 1 = [88 200, 176 400).
// For an odd sample rate the ring is one sample frame longer than a second
// (8-bit mono at 11 025 Hz: 11 026 bytes, halves of 5 513), so both halves are
// equal, whole sample frames and together cover every byte of the ring.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Player/Renderers/AudioRendererSDL/IAudioRenderer.h"
#include "Player/Renderers/AudioRendererSDL/IAudioRendererControl.h"
#include "Player/Renderers/AudioRendererSDL/engine/FeederState.h"
#include "Player/Renderers/AudioRendererSDL/engine/FeederThread.h"
#include "Player/Renderers/AudioRendererSDL/engine/FrameCarryOver.h"
#include "Player/Renderers/AudioRendererSDL/engine/HalfSchedule.h"
#include "Player/Renderers/AudioRendererSDL/engine/PlaybackClock.h"
#include "Player/Renderers/AudioRendererSDL/engine/TakenDuration.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundBuffer.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "runtime/CheckedMutex.h"
#include "runtime/IAudioFrame.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/PlayerMutex.h"
#include "runtime/RefCountImpl.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class AudioRendererSDL : public virtual IAudioRenderer,
                         public virtual IAudioRendererControl,
                         private FeederThread::Work {
public:
    // Plays through `lib`, which makes the streams' sound buffers (the plugin
    // hands it CreateSoundLib's; tests, fuzz targets and benchmarks their
    // own), and tells the SDL session about the new device. Throws
    // DeviceAudioError ("CreateSoundLib FAILED") when `lib` is empty, with
    // nothing left counted or allocated.
    explicit AudioRendererSDL(boost::intrusive_ptr<ISoundLib> lib);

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
    bool IsDeviceLost() override;

    // IAudioRendererControl; any thread.
    void SetVolume(int32_t volume) override;
    int32_t GetVolume() override;

protected:
    // Stops the feeder (waiting for its end unless called on it), drops the
    // stream and tells the SDL session; the sound library goes with the
    // members.
    ~AudioRendererSDL() override;

private:
    friend struct AudioRendererSDLTestPeer;

    // What a fill wrote into its half.
    struct HalfContent {
        bool took = false;         // something was taken from the stream (also a frame without bytes)
        uint32_t streamBytes = 0;  // bytes from the stream, from the half's start; silence after them
        bool drained = false;      // the source had nothing more
    };

    // The open stream's layout in the ring, fixed from Open to the stream's end.
    struct StreamShape {
        uint64_t bytesPerSecond = 0;
        uint64_t ringBytes = 0;  // one second, rounded up to an even number of sample frames
        uint32_t halfBytes = 0;  // ringBytes / 2
        uint8_t silenceByte = 0;
    };

    // Seek's work, with both locks held; true when the feeder is to write
    // the ring afresh and start the buffer again.
    bool SeekLocked(int64_t time) KESTRO_REQUIRES(controlMutex, bufferMutex) KESTRO_EXCLUDES(clockMutex);
    // Waits (bounded) until the feeder has made the start of `ticket`, unless
    // this thread is inside a call into the host, whose return that start may
    // wait for. Touches only `shared`: the renderer may be gone meanwhile.
    static void WaitForStart(const FeederState& shared, uint64_t ticket);

    // Opening and closing.
    // Makes the stream of `first`, the source's first frame.
    bool OpenStreamLocked(boost::intrusive_ptr<IAudioFrame> first) KESTRO_REQUIRES(controlMutex, bufferMutex)
        KESTRO_EXCLUDES(clockMutex);
    // Drops the stream; the feeder is gone.
    void DropStreamLocked() KESTRO_REQUIRES(controlMutex) KESTRO_EXCLUDES(bufferMutex, clockMutex);

    // Filling the ring.
    // Takes the source's next frame and adds its duration to takenDuration.
    // The source is called in its turn with bufferMutex released (held once
    // by the caller): it may call back into the renderer. A feeder's call
    // (`stopped` given) waits while playback is not wanted. `changed` is set
    // when the stream changed meanwhile (Open, Seek, a rewrite, the feeder
    // taken out): the frame then goes to the new position as its next frame
    // when it came from the same source after a Seek made inside the call,
    // or is dropped, and nothing is returned.
    boost::intrusive_ptr<IAudioFrame> PullNextFrame(bool& changed, const std::atomic<bool>* stopped)
        KESTRO_REQUIRES(bufferMutex);
    enum class Fill {
        kTook,       // the half holds something taken from the stream
        kNothing,    // silence only, or the half could not be had
        kAbandoned,  // the stream changed under the fill, which left everything to it
    };
    // Writes half 0 or 1 of the ring with the stream's next bytes and records
    // the half's start time. A feeder's fill passes its stop flag: once that
    // is set the fill takes no more frames and is abandoned.
    Fill FillHalf(int32_t half, const std::atomic<bool>* stopped = nullptr) KESTRO_REQUIRES(bufferMutex)
        KESTRO_EXCLUDES(clockMutex);
    // Writes `room` bytes at `out`: the carry-over, then frames, then
    // silence; `abandoned` is set (and nothing more written) when the stream
    // changed under it, or `stopped` was set.
    HalfContent WriteHalf(uint8_t* out, uint32_t room, const std::atomic<bool>* stopped, bool& abandoned)
        KESTRO_REQUIRES(bufferMutex);
    // The media time of the next byte a fill writes: everything taken, less
    // what has been taken and not written yet.
    int64_t NextByteTime() KESTRO_REQUIRES(bufferMutex);
    // Writes the ring afresh from half 0 and moves the cursor to 0; the
    // buffer is stopped. False when the stream changed under it (or the
    // feeder was taken out), which leaves everything to the change.
    bool RewriteFromHalfZeroLocked(const std::atomic<bool>* stopped) KESTRO_REQUIRES(bufferMutex)
        KESTRO_EXCLUDES(clockMutex);

    // The clock, in microseconds from the last Open or Seek; INT64_MIN when
    // onlyWhilePlaying and the buffer is stopped.
    int64_t ClockPositionLocked(bool onlyWhilePlaying) KESTRO_REQUIRES(clockMutex);
    // The open stream's sound buffer (empty: none), for calls made without
    // clockMutex: a holder of bufferMutex or controlMutex sees it stay.
    boost::intrusive_ptr<ISoundBuffer> CurrentBuffer() KESTRO_EXCLUDES(clockMutex);
    bool RewriteIsDue() KESTRO_EXCLUDES(clockMutex);

    // The feeder.
    using FeederControl = FeederThread::Control;
    // Starts the feeder, and asks it for the first start (the ticket; 0 when
    // no feeder could be had); a feeder that had to be undone is handed over
    // in `undone`.
    uint64_t StartFeeder(FeederThread::Join& undone) KESTRO_REQUIRES(controlMutex)
        KESTRO_EXCLUDES(bufferMutex, clockMutex);
    // FeederThread::Work, on the feeder thread (FeederTakenOut: on the
    // thread that takes it out, controlMutex held).
    // One pass of the feeder; false when the thread is to end. The renderer is
    // not touched after the end listener has been called unless it returns true.
    bool FeederPass(FeederControl& control) KESTRO_EXCLUDES(controlMutex, bufferMutex, clockMutex) override;
    // After an error in a pass: stops the sound buffer so that nothing waits
    // for refills that will not come, and marks the thread ended.
    void FeederFailed(FeederControl& control) KESTRO_EXCLUDES(controlMutex, bufferMutex, clockMutex) override;
    // Stops a playing buffer, rewinding it when `rewind`.
    void FeederTakenOut(bool rewind) KESTRO_EXCLUDES(clockMutex) override;
    void DestroyAfterPass() const override { delete this; }
    // The end of a start, once the ring is written afresh: the buffer starts
    // unless playback is no longer wanted or the stream changed again.
    void FinishStart(const FeederControl& control, uint64_t ticket)
        KESTRO_EXCLUDES(controlMutex, bufferMutex, clockMutex);
    // Refills the half that is due, if any; true when the end is to be told.
    bool FeedLocked(FeederControl& control) KESTRO_REQUIRES(bufferMutex) KESTRO_EXCLUDES(clockMutex);
    // Whether the end is to be told now (and marks it told); `emptyFill`: a
    // fill was made and brought nothing.
    bool EndToTellLocked(bool emptyFill) KESTRO_REQUIRES(clockMutex);
    // Has the sound buffer wake the feeder when it next has work (a half due,
    // or the stream's last byte played); returns how long the feeder may
    // sleep: 0 when the work is there already, else the timer's period.
    uint32_t ArmWakeNotice() KESTRO_EXCLUDES(clockMutex);
    // Asks the sound buffer for its lost device again, at a bounded pace.
    // Feeder thread, no renderer lock held.
    void AskForLostDevice(FeederControl& control) KESTRO_EXCLUDES(controlMutex, bufferMutex, clockMutex);
    // Calls the end listener in its turn with no renderer lock held, keeping
    // the renderer alive across the call; the call may destroy it.
    void NotifyPlaybackEnd(const FeederControl& control);
    // Adds a reference unless the count is already 0 (destruction has begun).
    bool TryAddRef() const;
    // A reference for the life of a scope, when one can still be had: a last
    // Release made meanwhile (by the host's source) destroys the renderer
    // when the scope ends.
    struct LifeHold {
        explicit LifeHold(const AudioRendererSDL& r) : renderer(r), held(r.TryAddRef()) {}
        ~LifeHold() {
            if (held) renderer.Release();
        }
        LifeHold(const LifeHold&) = delete;
        LifeHold& operator=(const LifeHold&) = delete;
        const AudioRendererSDL& renderer;
        const bool held;
    };

    RefCountImpl refCount;                           // its own (atomic)
    const boost::intrusive_ptr<ISoundLib> soundLib;  // fixed by the constructor; never empty

    PlayerMutex controlMutex;
    // Set by the destructor: no feeder starts any more (a source calling Play
    // from the pass the destructor waits for would start one each time).
    bool destroying KESTRO_GUARDED_BY(controlMutex) = false;
    // Counts the Opens that dropped a stream, so that an Open whose first
    // call into the source met another Open leaves that one's stream alone.
    uint64_t opens KESTRO_GUARDED_BY(controlMutex) = 0;
    // Transport, starts and the turn for calls into the host (constructor
    // only; shared with waits that may outlive the renderer).
    const std::shared_ptr<FeederState> state = std::make_shared<FeederState>();
    // The feeder thread, its timer and wake event (its own lock; started and
    // stopped under controlMutex).
    FeederThread feeder{*state, *this};

    // What a fill writes for every frame sits on cache lines of its own, away
    // from what a position reading touches, so that a reading during a
    // refill does not wait for those lines.
    alignas(64) PlayerMutex bufferMutex KESTRO_ACQUIRED_AFTER(controlMutex);
    StreamShape shape KESTRO_GUARDED_BY(bufferMutex);
    // Taken from the source and not begun: after Open, the first frame.
    boost::intrusive_ptr<IAudioFrame> currentFrame KESTRO_GUARDED_BY(bufferMutex);
    FrameCarryOver carryOver KESTRO_GUARDED_BY(bufferMutex);
    // The duration of the frames taken since Open or Seek, exact.
    TakenDuration takenDuration KESTRO_GUARDED_BY(bufferMutex);
    // Counts the changes of the stream a fill works on (Open, the stream's
    // end, Seek, a rewrite from half 0), so that a fill that let go of
    // bufferMutex to call the source can tell whether it may go on. Written
    // under bufferMutex; read whole by a fill waiting for its turn.
    std::atomic<uint64_t> streamChanges{0};
    // streamChanges right after the last Seek the host's source made from
    // inside a call of the feeder's pass (0: none).
    uint64_t seekFromSourceAt KESTRO_GUARDED_BY(bufferMutex) = 0;

    alignas(64) PlayerMutex clockMutex KESTRO_ACQUIRED_AFTER(bufferMutex);
    // Written with bufferMutex held too. Empty while no stream is open.
    boost::intrusive_ptr<ISoundBuffer> soundBuffer KESTRO_GUARDED_BY(clockMutex);
    PlaybackClock clock KESTRO_GUARDED_BY(clockMutex);
    HalfSchedule schedule KESTRO_GUARDED_BY(clockMutex);
    int64_t baseTime KESTRO_GUARDED_BY(clockMutex) = 0;  // the time of the last Seek

    // Written under clockMutex together with the sound buffer's volume, so
    // that what is read back is what plays; read anywhere.
    std::atomic<int32_t> volume{100};
    // Written by Open, before any lock when its arguments are refused; read
    // whole by the feeder.
    std::atomic<IAudioFrameSource*> source{nullptr};
    std::atomic<IPlaybackEndListener*> endListener{nullptr};
    // Serialises Release with TryAddRef, so that the feeder never revives a
    // renderer whose count has reached 0. Never held across anything else.
    mutable CheckedMutex lifeMutex;
};

}  // namespace Kestro::Player
