#pragma once
// A sound buffer over SDL 2's legacy (single) audio device: a ring of
// interleaved PCM that SDL's audio thread plays in an endless loop from the
// play cursor, while writers on other threads fill it through Lock/Unlock.
//
// Threads and locks:
// - Writer threads (the renderer's host and feeder threads) call the
//   ISoundBuffer operations.
// - SDL's audio thread runs AudioCallback, always holding SDL's audio lock;
//   after each callback it calls the writer's played notice once the played
//   count has reached the writer's mark (no lock taken: two atomics), which
//   is how a writer learns, without polling, that a half has been played.
// - Play, Stop, SetCurrentPosition and SetPlayedNotice take SDL's audio lock while SDL's
//   legacy device is this buffer's, so `paused` and the cursor change only
//   between two callbacks; a process-wide device mutex keeps another
//   buffer's open from closing the device (and destroying that lock) under
//   them. Order: device mutex, SDL's audio lock, regionMutex.
// - regionMutex guards the region list. Order: SDL's audio lock, then
//   regionMutex; never the other way round. Writers hold it only for a scan
//   or a trim of the (tiny) list; the callback also while it plays a span it
//   found ready (one device buffer: a copy at full volume, SDL's mix below),
//   so that no writer can lock those bytes meanwhile. Never held while
//   waiting for SDL's lock.
//
// The region list keeps the callback from playing bytes that are not written
// yet, and writers from overwriting bytes that are not played yet.
// Example, ring of 1000 bytes, cursor at 0:
//   Lock(0, 500) -> {[0,500) locked}; the callback waits (bounded) at [0, ...)
//   Unlock       -> {[0,500) ready};  the callback plays [0,500), then forgets it
//   Lock(0, 500) while [0,500) is still ready waits until byte 499 is played.
//
// Every wait is bounded:
// - the callback waits for unwritten bytes at most half the playing time of
//   the request it serves (1024 frames at 44.1 kHz: 11.6 ms), then leaves the
//   rest of the request silent and keeps the cursor on the first unplayed
//   byte, so nothing written is lost or skipped;
// - Lock waits for an overlapping span to be played at most the ring's own
//   playing time + 250 ms (one full turn of the ring, with room for a late
//   callback), then fails; a stopped buffer never plays past anything;
// - Stop and destruction cut a callback's wait short, so neither is held up
//   for longer than one callback.
// Waits block on condition variables with steady-clock deadlines: Unlock and
// ClearLocks wake the callback, the callback's clean-up wakes Lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundBuffer.h"
#include "Player/Renderers/AudioRendererSDL/sound/SingleDevice.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundFormat.h"
#include "runtime/CheckedMutex.h"
#include "runtime/RefCountImpl.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class SoundBufferSDL20 final : public ISoundBuffer, private SingleDeviceOwner {
public:
    // One span of the ring, as byte offsets, half-open [start, end).
    struct LockRegion {
        uint32_t start;
        uint32_t end;
        int32_t state;  // kLocked or kReady

        friend bool operator==(const LockRegion& a, const LockRegion& b) {
            return a.start == b.start && a.end == b.end && a.state == b.state;
        }
    };
    static constexpr int32_t kReady = 0;   // released by Unlock, waiting to be played
    static constexpr int32_t kLocked = 1;  // handed to a writer, not yet released

    // Builds a stopped buffer of desc.bufferBytes bytes of silence and opens
    // SDL's legacy device for it (closing whichever legacy device was open,
    // even when this open then fails). Empty when the device does not open,
    // and for formats SDL would play as another (type, channels, rate 0) or
    // could only close slowly (rates under 4000 Hz).
    // Writer thread; SDL's audio subsystem must be initialised.
    static boost::intrusive_ptr<SoundBufferSDL20> Create(const SoundBufferDesc& desc);
    // The formats Create opens a device for (others it refuses).
    static bool DevicePlays(const SoundFormat& format);

    KESTRO_IMPLEMENT_REFCOUNT

    void SetCurrentPosition(uint32_t offset) override;
    int32_t SetVolume(int32_t volume) override;
    int32_t Play(uint32_t flags) override;
    void Stop() override;
    bool IsPlaying() override;
    int32_t GetCurrentPosition(uint32_t* position) override;
    // On a timed-out wait, stores a null address and 0 and returns 1.
    int32_t Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) override;
    int32_t Unlock(void* data, uint32_t bytes) override;
    void ClearLocks() override;
    int32_t GetPlayedBytes(uint64_t* played) override;
    void SetPlayedNotice(const PlayedNotice* notice) override;
    void NoticeWhenPlayed(uint64_t played) override;
    bool IsDeviceLost() override;
    void RequestReopen() override;

    // SDL's audio callback (user data = the buffer). Audio thread only, with
    // SDL's audio lock held. Allocates nothing and never throws.
    static void AudioCallback(void* userdata, uint8_t* stream, int length) noexcept;

private:
    friend struct SoundBufferSDL20TestPeer;

    SoundBufferSDL20(uint32_t bufferBytes, const SoundFormat& format);
    ~SoundBufferSDL20() override;

    // False when SDL refuses the format; true also when the device cannot be
    // had now (the buffer then starts lost, and plays once reopened).
    bool OpenDevice();
    SDL_AudioSpec Spec();
    // No callback for longer than stuckAfter, while the device is not lost.
    bool Stuck() const;
    void DeviceTaken() noexcept override;
    bool DeviceStuck() const noexcept override;
    // Audio thread: the device was found lost; wakes the played notice's owner.
    void TellLost() noexcept;
    void Mix(uint8_t* stream, uint32_t length) noexcept;
    // Audio thread, after each callback: calls the notice once the played
    // count has reached the mark.
    void NoticeIfDue() noexcept;
    // Ends a wait of the callback now in progress (and any until
    // ResumeWaits). Any thread; takes regionMutex briefly.
    void BreakWaits() KESTRO_EXCLUDES(regionMutex);
    void ResumeWaits();

    bool IsReady(uint32_t start, uint32_t end) const KESTRO_REQUIRES(regionMutex);
    bool OverlapsListed(uint32_t start, uint32_t end) const KESTRO_REQUIRES(regionMutex);
    // Audio thread: plays [start, end) of the ring into `out` once it is
    // ready, all in one hold of regionMutex, and forgets the regions it played.
    // `deadline` is the whole request's (`request` bytes): set at its first
    // wait, to half the request's playing time from then.
    enum class WaitResult { kReady, kTimedOut, kCutShort };
    WaitResult PlayPart(uint8_t* out, uint32_t start, uint32_t end, uint32_t request,
                        std::chrono::steady_clock::time_point& deadline) noexcept
        KESTRO_EXCLUDES(regionMutex);
    WaitResult WaitUntilReady(uint32_t start, uint32_t end, uint32_t request,
                              std::chrono::steady_clock::time_point& deadline) noexcept
        KESTRO_REQUIRES(regionMutex);
    // SDL_MixAudio's result onto silence at the current volume.
    void PlaySpan(uint8_t* out, const uint8_t* in, uint32_t bytes) const noexcept;
    // True when a region went.
    bool ForgetPlayed(uint32_t start, uint32_t end) noexcept KESTRO_REQUIRES(regionMutex);
    // Runs `change` between two callbacks of this buffer: under SDL's audio
    // lock, or the buffer's own when it has no device.
    template <typename Change>
    void BetweenCallbacks(Change change) KESTRO_EXCLUDES(ownAudioLock) {
        if (!deviceless) {
            SingleDevice::Get().BetweenCallbacks(this, change);
            return;
        }
        CheckedLock lock(ownAudioLock);
        change();
    }

    // Written under SDL's audio lock (Play, Stop); read by the callback (under
    // that lock) and by IsPlaying (without it).
    std::atomic<bool> paused{true};
    const SoundFormat format;  // fixed at construction
    // Made without an SDL device (SoundBufferSDL20TestPeer): only its owner
    // calls the callback, which asks SDL for no status and does not wait for
    // unwritten bytes (it plays silence for them at once). Fixed once made.
    bool deviceless = false;
    // SDL's audio lock for a buffer without a device: held for each callback
    // and by the changes made between callbacks (BetweenCallbacks).
    CheckedMutex ownAudioLock;
    // Set by the callback when SDL reports the device lost (or by the open
    // when the server cannot be reached), cleared by a reopen; read anywhere.
    std::atomic<bool> deviceLost{false};
    // Set when another buffer's open took the device (or this buffer's open
    // had to wait for another's close), cleared by a reopen; read anywhere.
    // While set, the callback's waits are cut short (BreakWaits).
    std::atomic<bool> deviceTaken{false};
    // A reopen is queued on the device's worker; one at a time.
    std::atomic<bool> reopenQueued{false};
    // When the callback last ran (steady clock, ns; 0: not since the open),
    // to tell a device whose server hangs.
    std::atomic<int64_t> lastCallbackNs{0};
    // Bytes: written by writers inside spans they hold locked, read by the
    // callback inside spans it found ready; the region list orders the two.
    std::unique_ptr<uint8_t[]> ring;
    // Byte offset of the next byte to play, in [0, ringBytes). Written by the
    // callback and SetCurrentPosition, both under SDL's audio lock; read
    // anywhere. The cursor and the count below have a cache line of their
    // own: readers of the position (the renderer's clock, the feeder) then do
    // not pull the line that Lock, Unlock and the callback's region scans
    // keep writing.
    alignas(64) std::atomic<uint32_t> playCursor{0};
    // Bytes of the ring played so far; only grows. Written by the callback
    // (under SDL's audio lock) right after each advance of the cursor, read
    // anywhere: a reader that loads it before the cursor never sees a count
    // ahead of that cursor.
    std::atomic<uint64_t> playedBytes{0};
    // The played notice: set between callbacks (SetPlayedNotice), called by
    // the callback once playedBytes reaches the mark; the mark is set by any
    // thread and cleared by the callback that calls the notice.
    static constexpr uint64_t kNoMark = UINT64_MAX;
    std::atomic<const PlayedNotice*> notice{nullptr};
    std::atomic<uint64_t> noticeMark{kNoMark};
    alignas(64) const uint32_t ringBytes;
    // 0 to 128 (SDL_MIX_MAXVOLUME); written by SetVolume, read by the callback.
    std::atomic<int32_t> mixVolume{128};
    mutable CheckedMutex regionMutex;
    // Spans being written, or written and not played yet, in the order they
    // were locked; no two overlap.
    std::vector<LockRegion> regions KESTRO_GUARDED_BY(regionMutex);
    RefCountImpl refCount;

    // Fixed at construction.
    const uint8_t silence;          // the byte of silence: 0x80 for unsigned 8-bit, else 0
    const uint32_t sampleBytes;     // bytes in one sample: 1, 2 or 4 (1 for a refused format)
    const bool floatSamples;        // 32-bit float samples
    const uint64_t bytesPerSecond;  // channels x bytes per sample x rate, at least 1
    const std::chrono::nanoseconds lockWaitBound;
    const std::chrono::nanoseconds stuckAfter;

    // Waited on by the callback (with regionMutex): Unlock, ClearLocks and
    // BreakWaits notify it.
    std::condition_variable regionsReady;
    // Waited on by Lock (with regionMutex): the callback, when it forgets a
    // region, and ClearLocks notify it.
    std::condition_variable regionsFreed;
    // Above 0 while Stop or destruction wants the callback's wait cut short.
    // Changed by any thread; read by the callback under regionMutex.
    std::atomic<int> waitBreakers{0};
    // Callback statistics for tests: written by the callback, read anywhere.
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> starvedCallbacks{0};
    // Over all buffers of the process, for tests (they outlive the buffers
    // they count): callbacks whose wait for unwritten bytes ran out of time,
    // and those that Stop, destruction or a newer buffer's open cut short.
    static std::atomic<uint64_t> waitsTimedOut;
    static std::atomic<uint64_t> waitsCutShort;
};

}  // namespace Kestro::Player
