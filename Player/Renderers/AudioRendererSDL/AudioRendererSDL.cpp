#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"

#include <algorithm>
#include <boost/throw_exception.hpp>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/FrameBytes.h"
#include "Player/Renderers/AudioRendererSDL/MediaTime.h"
#include "runtime/BlobFF.h"
#include "runtime/Exception.h"
#include "runtime/SDLManager.h"

namespace Kestro::Player {
namespace {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
constexpr uint32_t kRefillPeriodMs = 100;
constexpr uint32_t kFeederWaitMs = 8;
constexpr int kFeederPriority = 4;
constexpr uint32_t kResumeFailed = 0xFFFFFFFFu;
constexpr uint8_t kMaxChannels = 8;  // the most SDL 2 plays
// The highest rate devices play. Above it a one-second ring (and its
// carry-over storage) would grow to gigabytes for a stream nothing can play.
constexpr uint32_t kMaxSampleRate = 768000;
// Frames that add no bytes (no data, 0 samples) taken in a row by one fill
// before it gives up and ends the half with silence: a source that hands out
// only such frames must not keep the fill, and bufferMutex, for ever.
constexpr int kMaxEmptyFramesPerFill = 4096;

// Bits per sample that each of the four sample type codes must come with.
uint32_t BitsForSampleType(uint32_t sampleType) {
    switch (sampleType) {
        case kSampleTypeU8:
            return 8;
        case kSampleTypeS16:
            return 16;
        case kSampleTypeS32:
            return 32;
        case kSampleTypeF32:
            return 32;
        default:
            return 0;
    }
}

// The stream format of `frame` when the ring can play it truthfully; anything
// else would play as noise, at a wrong speed, or divide by zero. One second
// must also fit the ring's 32-bit offsets, twice over (the rounded-up ring).
bool PlayableFormat(IAudioFrame& frame, SoundFormat& format) {
    AudioFormatInfo info{};
    frame.GetFormat(info);
    const AudioSampleFormat* const sample = info.sampleFormat;
    const AudioChannelLayout* const layout = info.channelLayout;
    if (sample == nullptr || layout == nullptr || info.sampleRate == 0 || info.sampleRate > kMaxSampleRate ||
        layout->channelCount == 0 || layout->channelCount > kMaxChannels ||
        BitsForSampleType(sample->sampleType) == 0 ||
        sample->bitsPerSample != BitsForSampleType(sample->sampleType))
        return false;
    const uint64_t frameBytes = uint64_t{layout->channelCount} * (sample->bitsPerSample / 8);
    const uint64_t secondBytes = frameBytes * info.sampleRate;
    if (secondBytes > static_cast<uint64_t>(INT32_MAX) / 2) return false;
    std::memset(&format, 0, sizeof format);
    format.sampleType = sample->sampleType;
    format.channels = layout->channelCount;
    format.sampleRate = info.sampleRate;
    format.blockAlign = static_cast<uint16_t>(frameBytes);
    format.bitsPerSample = static_cast<uint16_t>(sample->bitsPerSample);
    format.bytesPerSecond = static_cast<uint32_t>(secondBytes);
    return true;
}

// Leaves the rest of a half silent and releases it, on every way out of a
// fill: an error from the host's objects ends the half with silence instead
// of leaving it locked with stale bytes.
struct HalfRelease {
    ISoundBuffer& buffer;
    void* data;
    uint32_t length;
    ~HalfRelease() { buffer.Unlock(data, length); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, destruction, counting

AudioRendererSDL::AudioRendererSDL() : carryOver(&Proc::BlobFF::Create) {
    SDLManager::Get().OnAudioDeviceCreate();
    try {
        soundLib = CreateSoundLib();
        if (!soundLib) {
            BOOST_THROW_EXCEPTION(DeviceAudioError()
                                  << DescriptionInfo("CreateSoundLib FAILED")
                                  << PlayerException::MethodNameInfo("AudioRendererSDL::AudioRendererSDL()")
                                  << CallStackInfo(GetCallStack()));
        }
        // Auto-reset, initially unsignalled. Null is not an error: the
        // renderer then never starts a feeder.
        wakeEvent = PlayerCreateEvent(false, false);
    } catch (...) {
        // The session counts live devices: a device that never came to be
        // must not stay counted.
        soundLib.reset();
        SDLManager::Get().OnAudioDeviceDestroy();
        throw;
    }
}

AudioRendererSDL::~AudioRendererSDL() {
    PlayerMutexLock control(&controlMutex);
    StopFeederLocked();
    DropStreamLocked();
    soundLib.reset();
    // The refill timer that signalled the event went with the feeder.
    if (wakeEvent != nullptr) {
        PlayerCloseHandle(wakeEvent);
        wakeEvent = nullptr;
    }
    SDLManager::Get().OnAudioDeviceDestroy();
}

uint32_t AudioRendererSDL::Release() const {
    uint32_t remaining;
    {
        CheckedLock life(lifeMutex);
        remaining = refCount.ReleaseImpl();
    }
    if (remaining == 0) delete this;
    return remaining;
}

bool AudioRendererSDL::TryAddRef() const {
    CheckedLock life(lifeMutex);
    if (refCount.GetRefCountImpl() == 0) return false;
    refCount.AddRefImpl();
    return true;
}

// ---------------------------------------------------------------------------
// Volume, Seek, stopping and closing

void AudioRendererSDL::SetVolume(int32_t newVolume) {
    // Stored and applied as one step: two hosts setting it at once leave the
    // value read back and the value playing the same. clockMutex is never
    // held for long, so a slow source cannot hold up a volume change.
    PlayerMutexLock clockLock(&clockMutex);
    volume.store(newVolume);
    if (soundBuffer) soundBuffer->SetVolume(newVolume);
}

int32_t AudioRendererSDL::GetVolume() { return volume.load(); }

boost::intrusive_ptr<ISoundBuffer> AudioRendererSDL::CurrentBuffer() {
    PlayerMutexLock clockLock(&clockMutex);
    return soundBuffer;
}

bool AudioRendererSDL::RewriteIsDue() {
    PlayerMutexLock clockLock(&clockMutex);
    return schedule.RewriteDue();
}

void AudioRendererSDL::Seek(int64_t time) {
    // controlMutex keeps a feeder from being started or stopped meanwhile.
    PlayerMutexLock control(&controlMutex);
    PlayerMutexLock buffer(&bufferMutex);
    currentFrame.reset();
    carryOver.Clear();
    pulledDuration = 0.0;
    boost::intrusive_ptr<ISoundBuffer> sound;
    {
        PlayerMutexLock clockLock(&clockMutex);
        baseTime = time;
        clock.Restart();
        schedule.Forget();
        sound = soundBuffer;
    }
    if (!sound) return;
    bool restart = false;
    if (sound->IsPlaying()) {
        // The ring still holds written, unplayed bytes of the old position,
        // and the callback would wait for a half the feeder does not refill:
        // stop, forget them and rewrite from half 0.
        restart = feederThread && feederControl && !feederControl->ended;
        sound->Stop();
        sound->ClearLocks();
    }
    sound->SetCurrentPosition(0);
    if (restart) {
        RewriteFromHalfZeroLocked();
        sound->Play(1);
    }
}

void AudioRendererSDL::FeederJoin::Finish() {
    if (!thread) return;
    // Without a time limit: a pass has nothing to wait on for ever (the sound
    // buffer's waits are bounded), and its end is what makes it safe to let
    // the renderer go. On the feeder itself there is nothing to wait for.
    if (!self) PlayerWaitForSingleObject(thread, kPlayerInfinite);
    PlayerCloseHandle(thread);
}

void AudioRendererSDL::DetachFeederLocked(FeederJoin& join, bool rewind) {
    // From here on the timer signals nothing.
    refillTimer.reset();
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (sound && sound->IsPlaying()) {
        if (rewind) {
            sound->ClearLocks();
            sound->SetCurrentPosition(0);
        }
        sound->Stop();
    }
    if (feederControl) feederControl->stop = true;
    // A suspended feeder runs on and sees its flag; a waiting one wakes at once.
    PlayerResumeThread(feederThread);
    if (wakeEvent != nullptr) PlayerSetEvent(wakeEvent);
    join.self = PlayerGetCurrentThreadId() == feederThreadId;
    join.thread = std::move(feederThread);
    feederThread.reset();
    feederControl.reset();
    feederThreadId = boost::thread::id();
}

void AudioRendererSDL::StopFeederLocked() {
    while (feederThread) {
        FeederJoin join;
        DetachFeederLocked(join, true);
        // The lock goes first, then the wait: a listener on the feeder may
        // need controlMutex to finish its pass. Someone may start a feeder in
        // between; the loop stops that one too.
        controlMutex.unlock();
        join.Finish();
        controlMutex.lock();
    }
}

void AudioRendererSDL::DropStreamLocked() {
    // Released after the locks below: the buffer's last reference closes
    // SDL's device, which waits for the audio thread.
    boost::intrusive_ptr<ISoundBuffer> closing;
    PlayerMutexLock buffer(&bufferMutex);
    PlayerMutexLock clockLock(&clockMutex);
    closing = std::move(soundBuffer);
    soundBuffer.reset();
    // A new stream's clock counts from its own start.
    clock.Reset(0);
    schedule.Reset(0);
    shape = StreamShape();
    carryOver.Release();
    currentFrame.reset();
    pulledDuration = 0.0;
}

// ---------------------------------------------------------------------------
// Opening

boost::intrusive_ptr<IAudioFrame> AudioRendererSDL::PullNextFrame() {
    IAudioFrameSource* const from = source.load();
    if (from == nullptr) return {};
    boost::intrusive_ptr<IAudioFrame> frame = from->GetNextFrame();
    if (frame) {
        const uint32_t rate = frame->GetSampleRate();
        const uint32_t count = frame->GetSampleCount();
        // A rate of 0 breaks the host's contract; it adds no time rather than
        // an infinite one.
        if (rate != 0) pulledDuration += static_cast<double>(count) * 1000000.0 / static_cast<double>(rate);
    }
    return frame;
}

bool AudioRendererSDL::Open(IAudioFrameSource* newSource, IPlaybackEndListener* listener) {
    if (!soundLib || newSource == nullptr || listener == nullptr) {
        // The stream that is open plays on, with these pointers.
        source.store(newSource);
        endListener.store(listener);
        return false;
    }
    // Held to the end, so no feeder can be started on a half-made stream.
    PlayerMutexLock control(&controlMutex);
    StopFeederLocked();
    // Only now that the old feeder has ended: a last pass of it would take
    // the new source's first frames into the old ring, where they are lost.
    source.store(newSource);
    endListener.store(listener);
    DropStreamLocked();
    PlayerMutexLock buffer(&bufferMutex);
    return OpenStreamLocked();
}

bool AudioRendererSDL::OpenStreamLocked() {
    currentFrame = PullNextFrame();
    if (!currentFrame) return false;
    SoundFormat format;
    if (!PlayableFormat(*currentFrame, format)) {
        // Refused with no stream left behind.
        currentFrame.reset();
        pulledDuration = 0.0;
        return false;
    }
    // One second of sample frames, rounded up to an even count so that the
    // two halves are equal and cover the whole ring.
    const uint64_t ringFrames = format.sampleRate + (format.sampleRate & 1u);
    shape.bytesPerSecond = format.bytesPerSecond;
    shape.ringBytes = ringFrames * format.blockAlign;
    shape.halfBytes = static_cast<uint32_t>(shape.ringBytes / 2);
    shape.silenceByte = format.sampleType == kSampleTypeU8 ? uint8_t{0x80} : uint8_t{0};

    SoundBufferDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.flags = 1;
    desc.bufferBytes = static_cast<uint32_t>(shape.ringBytes);
    desc.format = &format;
    // Made outside clockMutex: opening SDL's device takes a while, and the
    // clock must not wait for it.
    boost::intrusive_ptr<ISoundBuffer> created = soundLib->CreateSoundBuffer(&desc);
    if (!created) return false;
    {
        PlayerMutexLock clockLock(&clockMutex);
        soundBuffer = created;
        clock.Reset(shape.bytesPerSecond);
        schedule.Reset(shape.halfBytes);
        created->SetVolume(volume.load());
    }
    return carryOver.Reserve(format.bytesPerSecond);
}

// ---------------------------------------------------------------------------
// Refill

int64_t AudioRendererSDL::NextByteTime() {
    int64_t start = RoundedMicros(pulledDuration);
    if (shape.bytesPerSecond != 0)
        start -= static_cast<int64_t>(uint64_t{carryOver.Remaining()} * 1000000u / shape.bytesPerSecond);
    if (currentFrame) {
        const uint32_t rate = currentFrame->GetSampleRate();
        const uint32_t count = currentFrame->GetSampleCount();
        if (rate != 0)
            start -= TruncatedMicros(static_cast<double>(count) / static_cast<double>(rate) * 1000000.0);
    }
    return start;
}

bool AudioRendererSDL::FillHalf(int32_t half) {
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound || shape.halfBytes == 0) return false;
    const int64_t startTime = NextByteTime();
    void* data = nullptr;
    uint32_t length = 0;
    // A half that cannot be locked holds nothing new: the feeder tries it again.
    if (sound->Lock(half != 0 ? shape.halfBytes : 0, shape.halfBytes, &data, &length) != 0) return false;
    HalfRelease release{*sound, data, length};
    if (data == nullptr) return false;
    const bool attached = source.load() != nullptr;
    const bool took = WriteHalf(static_cast<uint8_t*>(data), std::min(length, shape.halfBytes));
    // Recorded before the half is released, so the clock knows the half's
    // time by the moment the callback may play it.
    PlayerMutexLock clockLock(&clockMutex);
    schedule.Written();
    clock.HalfWritten(half, startTime, TruncatedMicros(pulledDuration));
    return attached && took;
}

bool AudioRendererSDL::WriteHalf(uint8_t* out, uint32_t room) {
    uint32_t written = carryOver.WriteTo(out, room);
    // Whatever leaves the loop (also an error of the host's objects), the
    // rest of the half is silence.
    struct SilenceRest {
        uint8_t* out;
        const uint32_t& written;
        uint32_t room;
        uint8_t silence;
        ~SilenceRest() {
            if (written < room) std::memset(out + written, silence, room - written);
        }
    } silence{out, written, room, shape.silenceByte};
    bool took = written > 0;
    int emptyFrames = 0;
    while (written < room && emptyFrames < kMaxEmptyFramesPerFill) {
        if (!currentFrame) currentFrame = PullNextFrame();
        if (!currentFrame) break;  // the source has nothing now: silence
        took = true;
        boost::intrusive_ptr<IAudioFrame> frame = std::move(currentFrame);
        const FrameBytes bytes = FrameBytes::Of(*frame);
        if (bytes.length == 0) {
            // Released unwritten; its time was counted when it was taken.
            ++emptyFrames;
            continue;
        }
        emptyFrames = 0;
        written += carryOver.Begin(std::move(frame), bytes, out + written, room - written);
    }
    return took;
}

void AudioRendererSDL::RewriteFromHalfZeroLocked() {
    // A rest left from before belongs to the old ring.
    carryOver.Clear();
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound) return;
    sound->ClearLocks();
    {
        // The buffer is stopped here, so its played count stands still.
        PlayerMutexLock clockLock(&clockMutex);
        uint64_t played = 0;
        sound->GetPlayedBytes(&played);
        schedule.Restart(played);
    }
    FillHalf(0);
    sound->SetCurrentPosition(0);
}

// ---------------------------------------------------------------------------
// Clock

int64_t AudioRendererSDL::ClockPositionLocked(bool onlyWhilePlaying) {
    if (!soundBuffer) return 0;
    if (onlyWhilePlaying && !soundBuffer->IsPlaying()) return kNoTime;
    uint64_t played = 0;
    if (soundBuffer->GetPlayedBytes(&played) != 0) return clock.LastAnswer();
    return clock.Position(played, schedule);
}

int64_t AudioRendererSDL::GetPosition() {
    // One hold of clockMutex for both, so a Seek in between cannot pair the
    // old clock with the new base time.
    PlayerMutexLock clockLock(&clockMutex);
    return SaturatingAdd(ClockPositionLocked(false), baseTime);
}

// ---------------------------------------------------------------------------
// Transport

bool AudioRendererSDL::IsPlaying() {
    PlayerMutexLock clockLock(&clockMutex);
    return soundBuffer && soundBuffer->IsPlaying();
}

bool AudioRendererSDL::StartFeeder(FeederJoin& undone) {
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound || wakeEvent == nullptr || refillTimer || feederThread) return false;
    auto control = std::make_shared<FeederControl>(this);
    // The thread's own reference to its flags; FeederLoop takes it over.
    auto argument = std::make_unique<std::shared_ptr<FeederControl>>(control);
    feederThread = PlayerCreateThread(0, &AudioRendererSDL::FeederLoop, argument.get(),
                                      kPlayerThreadCreatePaused, &feederThreadId);
    if (!feederThread) return false;
    argument.release();
    feederControl = control;
    PlayerSetThreadPriority(feederThread, kFeederPriority);

    // The thread is still paused, so the prefill cannot meet a pass.
    try {
        PlayerMutexLock buffer(&bufferMutex);
        RewriteFromHalfZeroLocked();
    } catch (...) {
        DetachFeederLocked(undone, false);
        throw;
    }
    bool started = PlayerResumeThread(feederThread) != kResumeFailed;
    if (started) {
        PlayerMutexLock clockLock(&clockMutex);
        started = sound->SetVolume(volume.load()) == 0;
    }
    started = started && sound->Play(1) == 0;
    if (started) {
        try {
            refillTimer = std::make_unique<SmartTimer>(kRefillPeriodMs, wakeEvent, nullptr,
                                                       kSmartTimerPeriodic | kSmartTimerEvent);
        } catch (const std::exception&) {
            started = false;  // no timer thread: undone like any other failure to start
        }
    }
    if (!started) DetachFeederLocked(undone, false);
    return started;
}

bool AudioRendererSDL::Play() {
    // Declared before the lock, so a feeder taken out here is waited for only
    // after controlMutex has been released.
    FeederJoin ended;
    FeederJoin undone;
    PlayerMutexLock control(&controlMutex);
    // A feeder that an error ended leaves nothing running: start a new one.
    if (feederThread && feederControl && feederControl->ended) DetachFeederLocked(ended, false);
    if (!feederThread) {
        StartFeeder(undone);
        return true;
    }
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (sound) {
        PlayerMutexLock buffer(&bufferMutex);
        // Nothing written since Open or Seek: half 0 first, with bufferMutex
        // held, so that no feeder pass fills at the same time.
        if (RewriteIsDue()) RewriteFromHalfZeroLocked();
        PlayerResumeThread(feederThread);
        sound->Play(1);
    }
    return true;
}

void AudioRendererSDL::Pause() {
    PlayerMutexLock control(&controlMutex);
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!feederThread || !sound) return;
    if (sound->IsPlaying()) sound->Stop();
    // On the feeder itself (from the end listener) it is not suspended: it
    // finds no more crossings while the buffer is stopped.
    if (PlayerGetCurrentThreadId() != feederThreadId) {
        // Between two passes: a pass under way ends first.
        PlayerMutexLock buffer(&bufferMutex);
        PlayerSuspendThread(feederThread);
    }
}

// ---------------------------------------------------------------------------
// The feeder

uint32_t AudioRendererSDL::FeederLoop(PlayerThread* thread) {
    std::shared_ptr<FeederControl> control;
    {
        std::unique_ptr<std::shared_ptr<FeederControl>> argument(
            static_cast<std::shared_ptr<FeederControl>*>(thread->GetArgument()));
        control = std::move(*argument);
    }
    try {
        while (control->renderer->FeederPass(thread, *control)) {
        }
    } catch (const Exception&) {
        FeederEndedByItself(*control);
    } catch (const std::exception&) {
        FeederEndedByItself(*control);
    }
    return 0;
}

bool AudioRendererSDL::FeederPass(PlayerThread* thread, FeederControl& control) {
    thread->block_while_paused();
    if (control.stop) return false;
    // Ends on the timer's signal, on a request to end, or when the next half
    // is due (at once when one is due now).
    PlayerWaitForSingleObject(wakeEvent, control.retry ? kFeederWaitMs : FeederWaitMs(control));
    control.retry = false;
    thread->block_while_paused();
    bool ended = false;
    {
        PlayerMutexLock buffer(&bufferMutex);
        if (!thread->is_paused()) {
            if (control.stop || !CurrentBuffer()) return false;
            ended = FeedLocked(control);
        }
    }
    // After bufferMutex is released: the listener may call back into the
    // renderer, which takes controlMutex first.
    if (ended) NotifyPlaybackEnd(control);
    return !control.stop;
}

bool AudioRendererSDL::FeedLocked(FeederControl& control) {
    int32_t half = -1;
    uint64_t writtenBefore = 0;
    {
        PlayerMutexLock clockLock(&clockMutex);
        uint64_t played = 0;
        if (soundBuffer && soundBuffer->GetPlayedBytes(&played) == 0) half = schedule.DueHalf(played);
        writtenBefore = schedule.HalvesWritten();
    }
    if (half < 0) return false;
    const bool took = FillHalf(half);
    // Nothing more came from the stream: the end is told once the clock has
    // reached the duration of everything taken (only while playing: the
    // no-time answer never reaches it).
    const int64_t end = source.load() != nullptr ? TruncatedMicros(pulledDuration) : 0;
    PlayerMutexLock clockLock(&clockMutex);
    control.retry = schedule.HalvesWritten() == writtenBefore;
    return !took && !control.retry && ClockPositionLocked(true) >= end;
}

uint32_t AudioRendererSDL::FeederWaitMs(FeederControl& control) {
    PlayerMutexLock clockLock(&clockMutex);
    uint64_t played = 0;
    if (!soundBuffer || schedule.RewriteDue() || schedule.HalfBytes() == 0 || clock.BytesPerSecond() == 0 ||
        soundBuffer->GetPlayedBytes(&played) != 0)
        return kFeederWaitMs;
    const uint64_t bytesPerSecond = clock.BytesPerSecond();
    const auto now = std::chrono::steady_clock::now();
    // A device that plays much faster than real time (SDL's disk driver
    // running flat out) would leave a feeder that sleeps until the due time
    // far behind: such a device keeps the short wait. The margin covers a
    // device buffer taken at once (1024 sample frames).
    bool fast = false;
    if (control.lastPass != std::chrono::steady_clock::time_point{} && played >= control.lastPlayed) {
        const double elapsedUs = std::chrono::duration<double, std::micro>(now - control.lastPass).count();
        const double playedUs = static_cast<double>(played - control.lastPlayed) * 1e6 / bytesPerSecond;
        fast = playedUs > 2.0 * elapsedUs + 50000.0;
    }
    control.lastPlayed = played;
    control.lastPass = now;
    if (fast) return kFeederWaitMs;
    if (!soundBuffer->IsPlaying()) return kRefillPeriodMs;  // nothing moves; the timer still wakes it
    if (schedule.DueHalf(played) >= 0) return 0;
    const uint64_t ms = (schedule.NextDueAt() - played) * 1000 / bytesPerSecond + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, kRefillPeriodMs));
}

void AudioRendererSDL::NotifyPlaybackEnd(const FeederControl& control) {
    // A count of 0 means another thread is destroying the renderer (and
    // waits for this thread's end): no notice then.
    if (control.stop || !TryAddRef()) return;
    struct Keep {
        const AudioRendererSDL* renderer;
        ~Keep() { renderer->Release(); }  // may destroy the renderer, here on the feeder
    } keep{this};
    IPlaybackEndListener* const listener = endListener.load();
    if (listener != nullptr && !control.stop) listener->OnPlaybackEnd();
}

void AudioRendererSDL::FeederEndedByItself(FeederControl& control) {
    // Once stop is set the renderer may be gone (destroyed on this thread by
    // the listener) or waiting for this thread: touch nothing.
    if (control.stop) return;
    AudioRendererSDL* const renderer = control.renderer;
    PlayerMutexLock lock(&renderer->controlMutex);
    if (control.stop) return;
    // Nobody refills the ring any more: stop, so IsPlaying tells the truth
    // and the callback does not wait for halves that will not come.
    const boost::intrusive_ptr<ISoundBuffer> sound = renderer->CurrentBuffer();
    if (sound && sound->IsPlaying()) sound->Stop();
    control.ended = true;
}

}  // namespace Kestro::Player
