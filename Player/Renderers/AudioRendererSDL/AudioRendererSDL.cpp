#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"

#include <algorithm>
#include <boost/throw_exception.hpp>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/engine/FrameBytes.h"
#include "Player/Renderers/AudioRendererSDL/engine/MediaTime.h"
#include "Player/Renderers/AudioRendererSDL/engine/ScopedUnlock.h"
#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "Player/Renderers/AudioRendererSDL/sound/SingleDevice.h"
#include "runtime/BlobFF.h"
#include "runtime/Exception.h"
#include "runtime/SDLManager.h"

namespace Kestro::Player {
namespace {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
constexpr uint32_t kFeederWaitMs = 8;
// How long Pause waits for a call into the host's source under way to end,
// and Play and Seek for the feeder's start: the feeder waits only for the
// host's source (the sound buffer's waits are shorter), and a source slower
// than this holds them up no longer.
constexpr auto kFeederWaitBound = std::chrono::seconds(2);
// How often a lost device is asked for again (the feeder wakes at least every
// refill period, and at once when the loss is found).
constexpr auto kReopenEvery = std::chrono::milliseconds(500);
constexpr uint8_t kMaxChannels = 8;  // the most SDL 2 plays
// The highest rate devices play. Above it a one-second ring (and its
// carry-over storage) would grow to gigabytes for a stream nothing can play.
constexpr uint32_t kMaxSampleRate = 768000;
// Frames that add no bytes (no data, 0 samples) taken in a row by one fill
// before it gives up and ends the half with silence: a source that hands out
// only such frames must not keep the fill, and bufferMutex, for ever.
constexpr int kMaxEmptyFramesPerFill = 4096;

// The stream format of `frame` when the ring can play it truthfully; anything
// else would play as noise, at a wrong speed, or divide by zero. One second
// must also fit the ring's 32-bit offsets, twice over (the rounded-up ring).
bool PlayableFormat(IAudioFrame& frame, SoundFormat& format) {
    AudioFormatInfo info{};
    frame.GetFormat(info);
    const AudioSampleFormat* const sample = info.sampleFormat;
    const AudioChannelLayout* const layout = info.channelLayout;
    const SampleFormatRow* const row = sample != nullptr ? FindSampleFormat(sample->sampleType) : nullptr;
    if (row == nullptr || sample->bitsPerSample != row->bitsPerSample || layout == nullptr ||
        info.sampleRate == 0 || info.sampleRate > kMaxSampleRate || layout->channelCount == 0 ||
        layout->channelCount > kMaxChannels)
        return false;
    const uint64_t frameBytes = uint64_t{layout->channelCount} * row->BytesPerSample();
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

// Releases a half on every way out of a fill: an error from the host's
// objects ends the half with silence instead of leaving it locked with stale
// bytes. A fill abandoned because the stream changed leaves it alone: the
// change cleared the ring's spans (or dropped the ring), and the span with
// this address may now be another fill's.
struct HalfRelease {
    ISoundBuffer& buffer;
    void* data;
    uint32_t length;
    bool keep = false;
    ~HalfRelease() {
        if (!keep) buffer.Unlock(data, length);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, destruction, counting

AudioRendererSDL::AudioRendererSDL(boost::intrusive_ptr<ISoundLib> lib)
    : soundLib(std::move(lib)), carryOver(&Proc::BlobFF::Create) {
    // Refused before the SDL session counts the device, so nothing is left
    // to undo; the message is the one hosts know from when the renderer
    // made its library itself.
    if (!soundLib) {
        BOOST_THROW_EXCEPTION(DeviceAudioError()
                              << DescriptionInfo("CreateSoundLib FAILED")
                              << PlayerException::MethodNameInfo("AudioRendererSDL::AudioRendererSDL()")
                              << CallStackInfo(GetCallStack()));
    }
    SDLManager::Get().OnAudioDeviceCreate();
}

AudioRendererSDL::~AudioRendererSDL() {
    PlayerMutexLock control(&controlMutex);
    destroying = true;
    feeder.StopAll(controlMutex);
    // Also on a feeder: no pass may outlive the renderer. Left: this
    // thread's own, when a pass of it destroys the renderer; it ends when
    // this returns (the feeder's destructor lets go of it).
    feeder.WaitForStopped(controlMutex);
    DropStreamLocked();
    // Once the stream's device is closed: a close or reopen left to the
    // device's worker (its sound server hangs) must not meet the session's
    // last quit.
    SingleDevice::Get().AfterJobs([] { SDLManager::Get().OnAudioDeviceDestroy(); });
}

uint32_t AudioRendererSDL::Release() const {
    uint32_t remaining;
    {
        CheckedLock life(lifeMutex);
        remaining = refCount.ReleaseImpl();
    }
    if (remaining != 0) return remaining;
    // A pass on this thread still uses the renderer: it deletes it at its end.
    if (feeder.DestroyAfterPass()) return 0;
    delete this;
    return 0;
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
    const std::shared_ptr<FeederState> shared = state;
    uint64_t ticket = 0;
    {
        // controlMutex keeps a feeder from being started or stopped meanwhile.
        PlayerMutexLock control(&controlMutex);
        PlayerMutexLock buffer(&bufferMutex);
        if (SeekLocked(time)) {
            ticket = shared->AskStart();
            feeder.Wake();
        }
        // Made by the host's source from inside a call of the renderer's: the
        // frame that call returns is the new position's next.
        if (shared->InCallHere()) seekFromSourceAt = streamChanges;
    }
    // A refill waiting for its turn gives up on the old position.
    shared->Changed();
    WaitForStart(*shared, ticket);
}

void AudioRendererSDL::WaitForStart(const FeederState& shared, uint64_t ticket) {
    if (ticket == 0 || shared.InCallHere()) return;
    shared.WaitForStart(ticket, std::chrono::steady_clock::now() + kFeederWaitBound);
}

bool AudioRendererSDL::SeekLocked(int64_t time) {
    currentFrame.reset();
    carryOver.Clear();
    takenDuration.Clear();
    ++streamChanges;
    boost::intrusive_ptr<ISoundBuffer> sound;
    {
        PlayerMutexLock clockLock(&clockMutex);
        baseTime = time;
        clock.Restart();
        schedule.Forget();
        sound = soundBuffer;
    }
    if (!sound) return false;
    if (sound->IsPlaying()) {
        // The ring still holds written, unplayed bytes of the old position,
        // and the callback would wait for a half the feeder does not refill:
        // stop and forget them; the feeder rewrites from half 0.
        sound->Stop();
        sound->ClearLocks();
    }
    sound->SetCurrentPosition(0);
    return feeder.Running() && !feeder.Failed() && state->Wanted();
}

void AudioRendererSDL::FeederTakenOut(bool rewind) {
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound || !sound->IsPlaying()) return;
    if (rewind) {
        sound->ClearLocks();
        sound->SetCurrentPosition(0);
    }
    sound->Stop();
}

void AudioRendererSDL::DropStreamLocked() {
    // Released after the locks below: the buffer's last reference closes
    // SDL's device, which waits for the audio thread.
    boost::intrusive_ptr<ISoundBuffer> closing;
    {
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
        takenDuration.Clear();
        ++streamChanges;
    }
    // Another holder of the buffer may keep it playing: it must not wake a
    // feeder of this renderer any more.
    if (closing) closing->SetPlayedNotice(nullptr);
}

// ---------------------------------------------------------------------------
// Opening

boost::intrusive_ptr<IAudioFrame> AudioRendererSDL::PullNextFrame(bool& changed,
                                                                  const std::atomic<bool>* stopped) {
    IAudioFrameSource* const from = source.load();
    if (from == nullptr) return {};
    const uint64_t changesBefore = streamChanges;
    boost::intrusive_ptr<IAudioFrame> frame;
    {
        // With no renderer lock held: the source may call back (Pause, Seek,
        // Open, the last Release) without waiting for a lock of this fill.
        ScopedUnlock<PlayerMutex> unlocked(bufferMutex);
        const auto giveUp = [&] {
            return (stopped != nullptr && stopped->load()) || streamChanges.load() != changesBefore;
        };
        const FeederState::Call kind =
            stopped != nullptr ? FeederState::Call::kWhileWanted : FeederState::Call::kAlways;
        const FeederState::ScopedTurn turn(*state, from, kind, giveUp);
        if (!turn) {
            changed = true;
            return {};
        }
        frame = from->GetNextFrame();
    }
    // The source dropped the last reference: the renderer goes once the
    // pass is over, and takes nothing more from the source.
    if (feeder.ReleasedInPass()) {
        changed = true;
        return {};
    }
    if (streamChanges != changesBefore) {
        changed = true;
        // Only after a Seek made from inside the call (and nothing since) is
        // the frame the new position's next. After a Seek of another thread
        // it may be of either position, and after an Open it is the old
        // stream's: dropped.
        if (!frame || streamChanges.load() != seekFromSourceAt || source.load() != from || currentFrame ||
            !CurrentBuffer())
            return {};
        currentFrame = std::move(frame);
        frame = currentFrame;
    }
    if (frame) {
        const uint32_t rate = frame->GetSampleRate();
        const uint32_t count = frame->GetSampleCount();
        // A rate of 0 breaks the host's contract; it adds no time rather than
        // an infinite one.
        takenDuration.Add(count, rate);
    }
    return changed ? nullptr : frame;
}

bool AudioRendererSDL::Open(IAudioFrameSource* newSource, IPlaybackEndListener* listener) {
    if (newSource == nullptr || listener == nullptr) {
        // The stream that is open plays on, with these pointers.
        source.store(newSource);
        endListener.store(listener);
        return false;
    }
    // The source may drop the last reference inside the call below: the
    // renderer then goes when Open returns.
    const LifeHold alive(*this);
    uint64_t opening = 0;
    {
        PlayerMutexLock control(&controlMutex);
        if (destroying) return false;
        feeder.StopAll(controlMutex);
        // Only now that the old feeder has ended: a last pass of it would take
        // the new source's first frames into the old ring, where they are lost.
        source.store(newSource);
        endListener.store(listener);
        DropStreamLocked();
        opening = ++opens;
    }
    // In its turn, with no renderer lock held: the source may call back. No
    // stream is open meanwhile, so nothing else is played or started.
    boost::intrusive_ptr<IAudioFrame> first;
    {
        const FeederState::ScopedTurn turn(*state, newSource, FeederState::Call::kAlways,
                                           [] { return false; });
        first = newSource->GetNextFrame();
    }
    PlayerMutexLock control(&controlMutex);
    if (destroying) return false;
    if (opens != opening) {
        // Overtaken by another Open (from inside the call, or on another
        // thread), whose stream stays: this one ends as if its stream had
        // been made and then replaced by that one.
        SoundFormat format;
        return first && PlayableFormat(*first, format);
    }
    // A Seek since leaves the frame the first, of the new position.
    PlayerMutexLock buffer(&bufferMutex);
    return OpenStreamLocked(std::move(first));
}

bool AudioRendererSDL::OpenStreamLocked(boost::intrusive_ptr<IAudioFrame> first) {
    currentFrame = std::move(first);
    if (!currentFrame) return false;
    // Rate first, as every frame taken.
    const uint32_t rate = currentFrame->GetSampleRate();
    takenDuration.Add(currentFrame->GetSampleCount(), rate);
    SoundFormat format;
    if (!PlayableFormat(*currentFrame, format)) {
        // Refused with no stream left behind.
        currentFrame.reset();
        takenDuration.Clear();
        return false;
    }
    // One second of sample frames, rounded up to an even count so that the
    // two halves are equal and cover the whole ring.
    const uint64_t ringFrames = format.sampleRate + (format.sampleRate & 1u);
    shape.bytesPerSecond = format.bytesPerSecond;
    shape.ringBytes = ringFrames * format.blockAlign;
    shape.halfBytes = static_cast<uint32_t>(shape.ringBytes / 2);
    shape.silenceByte = FindSampleFormat(format.sampleType)->silenceByte;

    SoundBufferDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.flags = 1;
    desc.bufferBytes = static_cast<uint32_t>(shape.ringBytes);
    desc.format = &format;
    // Made outside clockMutex: opening SDL's device takes a while, and the
    // clock must not wait for it.
    boost::intrusive_ptr<ISoundBuffer> created = soundLib->CreateSoundBuffer(&desc);
    if (!created) return false;
    created->SetPlayedNotice(feeder.Notice());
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
    // Rounded once from the exact durations, so that a half's start is the
    // time of its first byte and not a sum of rounded parts.
    TakenDuration::Span held;
    if (currentFrame) held = {currentFrame->GetSampleCount(), currentFrame->GetSampleRate()};
    return takenDuration.RoundedLess({carryOver.Remaining(), shape.bytesPerSecond}, held);
}

AudioRendererSDL::Fill AudioRendererSDL::FillHalf(int32_t half, const std::atomic<bool>* stopped) {
    // Held to the end: a stream changed meanwhile may drop the renderer's
    // reference, and the span below still points into this ring.
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound || shape.halfBytes == 0) return Fill::kNothing;
    const int64_t startTime = NextByteTime();
    void* data = nullptr;
    uint32_t length = 0;
    // A half that cannot be locked holds nothing new: the feeder tries it again.
    if (sound->Lock(half != 0 ? shape.halfBytes : 0, shape.halfBytes, &data, &length) != 0)
        return Fill::kNothing;
    HalfRelease release{*sound, data, length};
    if (data == nullptr) return Fill::kNothing;
    const bool attached = source.load() != nullptr;
    bool abandoned = false;
    const HalfContent content =
        WriteHalf(static_cast<uint8_t*>(data), std::min(length, shape.halfBytes), stopped, abandoned);
    if (abandoned) {
        release.keep = true;
        return Fill::kAbandoned;
    }
    // Recorded before the half is released, so the clock knows the half's
    // time by the moment the callback may play it.
    PlayerMutexLock clockLock(&clockMutex);
    schedule.Written(content.streamBytes, content.drained);
    clock.HalfWritten(half, startTime, takenDuration.Rounded());
    return attached && content.took ? Fill::kTook : Fill::kNothing;
}

AudioRendererSDL::HalfContent AudioRendererSDL::WriteHalf(uint8_t* out, uint32_t room,
                                                          const std::atomic<bool>* stopped, bool& abandoned) {
    uint32_t written = carryOver.WriteTo(out, room);
    // Whatever leaves the loop (also an error of the host's objects), the
    // rest of the half is silence; but not in a ring whose stream changed.
    struct SilenceRest {
        uint8_t* out;
        const uint32_t& written;
        const bool& abandoned;
        uint32_t room;
        uint8_t silence;
        ~SilenceRest() {
            if (!abandoned && written < room) std::memset(out + written, silence, room - written);
        }
    } silence{out, written, abandoned, room, shape.silenceByte};
    HalfContent content;
    content.took = written > 0;
    int emptyFrames = 0;
    while (written < room && emptyFrames < kMaxEmptyFramesPerFill) {
        if (!currentFrame) {
            // A feeder taken out (by Open, or the renderer's end): a frame
            // taken now would go into a ring that nobody plays any more, and
            // the host would never see it again.
            if (stopped != nullptr && stopped->load()) {
                abandoned = true;
                return content;
            }
            boost::intrusive_ptr<IAudioFrame> next = PullNextFrame(abandoned, stopped);
            if (abandoned) return content;  // touches nothing of the changed stream
            currentFrame = std::move(next);
        }
        if (!currentFrame) {
            content.drained = true;  // the source has nothing now: silence
            break;
        }
        content.took = true;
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
    content.streamBytes = written;
    return content;
}

bool AudioRendererSDL::RewriteFromHalfZeroLocked(const std::atomic<bool>* stopped) {
    // A rest left from before belongs to the old ring.
    carryOver.Clear();
    ++streamChanges;
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound) return false;
    sound->ClearLocks();
    {
        // The buffer is stopped here, so its played count stands still.
        PlayerMutexLock clockLock(&clockMutex);
        uint64_t played = 0;
        sound->GetPlayedBytes(&played);
        schedule.Restart(played);
    }
    if (FillHalf(0, stopped) == Fill::kAbandoned) return false;
    sound->SetCurrentPosition(0);
    return true;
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
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound) return false;
    // Also while the feeder owes a start (a Play or Seek that did not wait
    // for it: made from inside a call into the host, or its wait ran out).
    return sound->IsPlaying() || (state->StartOwed() != 0 && state->Wanted());
}

uint64_t AudioRendererSDL::StartFeeder(FeederThread::Join& undone) {
    if (!CurrentBuffer() || !feeder.Start(controlMutex, undone)) return 0;
    // The feeder writes the ring afresh from half 0 (also after a feeder that
    // an error ended, whose ring may hold a half it left) and starts the buffer.
    {
        PlayerMutexLock clockLock(&clockMutex);
        schedule.Forget();
    }
    state->SetWanted(true);
    const uint64_t ticket = state->AskStart();
    feeder.Wake();
    return ticket;
}

bool AudioRendererSDL::Play() {
    const std::shared_ptr<FeederState> shared = state;
    uint64_t ticket = 0;
    {
        // Declared before the lock, so a feeder taken out here is waited for
        // only after controlMutex has been released.
        FeederThread::Join ended;
        FeederThread::Join undone;
        PlayerMutexLock control(&controlMutex);
        // A feeder that an error ended leaves nothing running: start a new one.
        if (feeder.Failed()) feeder.Detach(controlMutex, ended, false);
        const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
        if (!feeder.Running()) {
            if (!destroying) ticket = StartFeeder(undone);
        } else if (sound) {
            shared->SetWanted(true);
            // Nothing written since Open or Seek, or a start still owed: the
            // feeder writes half 0 and starts the buffer.
            if (RewriteIsDue() || shared->StartOwed() != 0) {
                ticket = shared->AskStart();
                feeder.Wake();
            } else {
                sound->Play(1);
            }
        }
    }
    WaitForStart(*shared, ticket);
    return true;
}

void AudioRendererSDL::Pause() {
    const std::shared_ptr<FeederState> shared = state;
    {
        PlayerMutexLock control(&controlMutex);
        const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
        if (!feeder.Running() || !sound) return;
        // From here on no call into the source begins, and the feeder starts
        // nothing (it starts the buffer under controlMutex).
        shared->SetWanted(false);
        if (sound->IsPlaying()) sound->Stop();
    }
    // A call under way on another thread ends first, so that once Pause
    // returns nothing more is taken from the source (a host repositions it
    // next); not one of this thread's, from inside which Pause was called.
    shared->WaitForOtherCalls(std::chrono::steady_clock::now() + kFeederWaitBound);
}

void AudioRendererSDL::AskForLostDevice(FeederControl& control) {
    // Asked first without a reference to the buffer: every pass asks.
    if (!IsDeviceLost()) return;
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (!sound || !sound->IsDeviceLost()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - control.lastReopen < kReopenEvery) return;
    control.lastReopen = now;
    sound->RequestReopen();
}

bool AudioRendererSDL::IsDeviceLost() {
    PlayerMutexLock clockLock(&clockMutex);
    return soundBuffer && soundBuffer->IsDeviceLost();
}

// ---------------------------------------------------------------------------
// The feeder

bool AudioRendererSDL::FeederPass(FeederControl& control) {
    // Ends on a host's request (a start, or to end), on the sound buffer's
    // notice that work is due, or on the timer's signal (which also makes up
    // for a notice lost to a busy event).
    if (state->StartOwed() == 0) feeder.WaitForWork(control.retry ? kFeederWaitMs : ArmWakeNotice());
    control.retry = false;
    if (control.stop) return false;
    // Read once: a start asked for later is made by the next pass.
    const uint64_t start = state->StartOwed();
    bool rewritten = false;
    bool ended = false;
    bool destroyed = false;
    {
        const FeederThread::PassScope pass(feeder, destroyed);
        PlayerMutexLock buffer(&bufferMutex);
        if (control.stop || !CurrentBuffer()) return false;
        if (start != 0)
            rewritten = !RewriteIsDue() || RewriteFromHalfZeroLocked(&control.stop);
        else if (state->Wanted())
            ended = FeedLocked(control);
    }
    // The host's source dropped the last reference during the pass.
    if (destroyed) return false;
    if (rewritten) FinishStart(control, start);
    AskForLostDevice(control);
    // After bufferMutex is released: the listener may call back into the
    // renderer, which takes controlMutex first.
    if (ended) NotifyPlaybackEnd(control);
    return !control.stop;
}

void AudioRendererSDL::FinishStart(const FeederControl& control, uint64_t ticket) {
    // Under controlMutex, as Pause stops the buffer: a Pause made since the
    // rewrite keeps it stopped.
    PlayerMutexLock lock(&controlMutex);
    if (control.stop) return;
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    // A Seek since the rewrite owes a start of its own.
    if (!sound || RewriteIsDue()) return;
    if (state->Wanted()) {
        {
            PlayerMutexLock clockLock(&clockMutex);
            sound->SetVolume(volume.load());
        }
        sound->Play(1);
    }
    state->StartDone(ticket);
}

bool AudioRendererSDL::FeedLocked(FeederControl& control) {
    int32_t half = -1;
    uint64_t writtenBefore = 0;
    {
        PlayerMutexLock clockLock(&clockMutex);
        uint64_t played = 0;
        if (soundBuffer && soundBuffer->GetPlayedBytes(&played) == 0) half = schedule.DueHalf(played);
        if (half < 0) {
            // Nothing due (the timer's passes): the end is looked at in the
            // same hold of the lock.
            control.retry = false;
            return EndToTellLocked(false);
        }
        writtenBefore = schedule.HalvesWritten();
    }
    const Fill filled = FillHalf(half, &control.stop);
    // The stream changed under the fill (Open or Seek from the host's
    // source): the pass leaves it to the new stream.
    if (filled == Fill::kAbandoned) return false;
    PlayerMutexLock clockLock(&clockMutex);
    control.retry = schedule.HalvesWritten() == writtenBefore;
    return EndToTellLocked(filled != Fill::kTook && !control.retry);
}

bool AudioRendererSDL::EndToTellLocked(bool emptyFill) {
    // The end is told once every byte taken has been played (the notice of
    // the stream's last byte wakes the feeder for it), then again at each
    // later fill that brings nothing, while the buffer plays.
    uint64_t played = 0;
    if (!soundBuffer || !soundBuffer->IsPlaying() || soundBuffer->GetPlayedBytes(&played) != 0 ||
        !schedule.EndReached(played))
        return false;
    if (schedule.EndWasTold() && !emptyFill) return false;
    schedule.MarkEndTold();
    return true;
}

uint32_t AudioRendererSDL::ArmWakeNotice() {
    PlayerMutexLock clockLock(&clockMutex);
    uint64_t played = 0;
    if (!soundBuffer || schedule.RewriteDue() || schedule.HalfBytes() == 0) return FeederThread::kPeriodMs;
    const uint64_t mark = schedule.NextWorkAt();
    soundBuffer->NoticeWhenPlayed(mark);
    // Read after the mark is set: a callback that passed it before saw none.
    if (soundBuffer->GetPlayedBytes(&played) != 0) return kFeederWaitMs;
    return played >= mark ? 0 : FeederThread::kPeriodMs;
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
    if (listener == nullptr) return;
    // Not while paused, nor once the feeder is taken out.
    // Let go before `keep`, which may destroy the renderer.
    const FeederState::ScopedTurn turn(*state, listener, FeederState::Call::kIfWanted,
                                       [&] { return control.stop.load(); });
    if (turn) listener->OnPlaybackEnd();
}

void AudioRendererSDL::FeederFailed(FeederControl& control) {
    // Taken out meanwhile: the taker waits for this thread, touch nothing more.
    PlayerMutexLock lock(&controlMutex);
    if (control.stop) return;
    // Nobody refills the ring any more: stop, so IsPlaying tells the truth
    // and the callback does not wait for halves that will not come.
    const boost::intrusive_ptr<ISoundBuffer> sound = CurrentBuffer();
    if (sound && sound->IsPlaying()) sound->Stop();
    control.ended = true;
    state->DropStarts();
}

}  // namespace Kestro::Player
