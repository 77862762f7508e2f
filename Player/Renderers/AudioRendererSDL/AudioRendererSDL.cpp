#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <boost/throw_exception.hpp>

#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "runtime/BlobFF.h"
#include "runtime/Exception.h"
#include "runtime/SDLManager.h"

namespace Kestro::Player {
namespace {

constexpr int32_t kNoHalf = 3;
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

// Media microseconds rounded to the nearest, halves upward (non-negative input).
int64_t RoundedMicros(double micros) {
    const double rounded = micros + 0.5;
    if (!(rounded < 9.0e18)) return static_cast<int64_t>(9.0e18);  // beyond any real stream
    return static_cast<int64_t>(rounded);
}

int64_t TruncatedMicros(double micros) {
    if (!(micros < 9.0e18)) return static_cast<int64_t>(9.0e18);
    return static_cast<int64_t>(micros);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : kNoTime;
    return sum;
}

// Bits per sample that each of the four sample type codes must come with.
uint32_t BitsForSampleType(uint32_t sampleType) {
    switch (sampleType) {
        case kSampleTypeU8: return 8;
        case kSampleTypeS16: return 16;
        case kSampleTypeS32: return 32;
        case kSampleTypeF32: return 32;
        default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, destruction, counting

AudioRendererSDL::AudioRendererSDL() {
    SDLManager::Get().OnAudioDeviceCreate();
    try {
        soundLib = CreateSoundLib();
        if (!soundLib) {
            BOOST_THROW_EXCEPTION(DeviceAudioError()
                                  << DescriptionInfo("CreateSoundLib FAILED")
                                  << PlayerException::MethodNameInfo("AudioRendererSDL::AudioRendererSDL()")
                                  << CallStackInfo(GetCallStack()));
        }
        halfStartTime[0] = halfStartTime[1] = 0;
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
    // The feeder is stopped (and waited for, unless this runs on it) before
    // any lock is held for good.
    std::unique_lock<PlayerMutex> control = LockControlWithoutFeeder();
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
        std::lock_guard<std::mutex> life(lifeMutex);
        remaining = refCount.ReleaseImpl();
    }
    if (remaining == 0) delete this;
    return remaining;
}

bool AudioRendererSDL::TryAddRef() const {
    std::lock_guard<std::mutex> life(lifeMutex);
    if (refCount.GetRefCountImpl() == 0) return false;
    refCount.AddRefImpl();
    return true;
}

// ---------------------------------------------------------------------------
// Volume, Seek, stopping and closing

void AudioRendererSDL::SetVolume(int32_t newVolume) {
    volume.store(newVolume);
    // clockMutex is enough to read soundBuffer and is never held for long, so
    // a slow source cannot hold up a volume change. The result is always 0.
    PlayerMutexLock clock(&clockMutex);
    if (soundBuffer) soundBuffer->SetVolume(newVolume);
}

int32_t AudioRendererSDL::GetVolume() { return volume.load(); }

void AudioRendererSDL::Seek(int64_t time) {
    // controlMutex keeps a feeder from being started or stopped meanwhile.
    PlayerMutexLock control(&controlMutex);
    PlayerMutexLock buffer(&bufferMutex);
    bool restart = false;
    {
        PlayerMutexLock clock(&clockMutex);
        currentFrame.reset();
        heldOffset = heldLength = 0;
        pendingOffset = pendingLength = 0;
        filledHalf = kNoHalf;
        lastPosition = 0;
        baseTime = time;
        pulledDuration = 0.0;
        halfStartTime[0] = halfStartTime[1] = 0;
        if (soundBuffer) {
            if (soundBuffer->IsPlaying()) {
                // The ring still holds written, unplayed bytes of the old
                // position, and the callback would wait for a half the feeder
                // does not refill: stop, forget them and rewrite from half 0.
                restart = feederThread && feederControl && !feederControl->ended;
                soundBuffer->Stop();
                soundBuffer->ClearLocks();
            }
            soundBuffer->SetCurrentPosition(0);
            uint64_t played = 0;
            soundBuffer->GetPlayedBytes(&played);
            playedAtRewrite = played;
        }
        halvesWritten = 0;
    }
    if (restart) {
        RewriteFromHalfZeroLocked();
        soundBuffer->Play(1);
    }
}

AudioRendererSDL::FeederJoin::~FeederJoin() {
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
    if (soundBuffer && soundBuffer->IsPlaying()) {
        if (rewind) {
            soundBuffer->ClearLocks();
            soundBuffer->SetCurrentPosition(0);
        }
        soundBuffer->Stop();
    }
    stopRequested = true;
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

void AudioRendererSDL::StopFeeder() {
    FeederJoin join;  // waited for once the lock below is released
    PlayerMutexLock control(&controlMutex);
    if (feederThread) DetachFeederLocked(join, true);
}

std::unique_lock<PlayerMutex> AudioRendererSDL::LockControlWithoutFeeder() {
    for (;;) {
        FeederJoin join;
        std::unique_lock<PlayerMutex> control(controlMutex);
        if (!feederThread) return control;
        DetachFeederLocked(join, true);
        // The lock goes first, then the wait: a listener on the feeder may
        // need controlMutex to finish its pass. Someone may start a feeder in
        // between; the loop stops that one too.
    }
}

void AudioRendererSDL::CloseStream() {
    std::unique_lock<PlayerMutex> control = LockControlWithoutFeeder();
    DropStreamLocked();
}

void AudioRendererSDL::DropStreamLocked() {
    // Released after the locks below: the buffer's last reference closes
    // SDL's device, which waits for the audio thread.
    boost::intrusive_ptr<ISoundBuffer> closing;
    PlayerMutexLock buffer(&bufferMutex);
    PlayerMutexLock clock(&clockMutex);
    pendingBlob.reset();
    closing = std::move(soundBuffer);
    soundBuffer.reset();
    halfStartTime[0] = halfStartTime[1] = 0;
    pendingOffset = pendingLength = 0;
    heldOffset = heldLength = 0;
    pulledDuration = 0.0;
    filledHalf = kNoHalf;
    fillingHalf = kNoHalf;
    playedAtRewrite = halvesWritten = 0;  // a new buffer counts from 0
    currentFrame.reset();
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
    std::unique_lock<PlayerMutex> control = LockControlWithoutFeeder();
    // Only now that the old feeder has ended: a last pass of it would take
    // the new source's first frames into the old ring, where they are lost.
    source.store(newSource);
    endListener.store(listener);
    DropStreamLocked();

    PlayerMutexLock buffer(&bufferMutex);
    currentFrame = PullNextFrame();
    if (!currentFrame) return false;

    AudioFormatInfo info{};
    currentFrame->GetFormat(info);
    const AudioSampleFormat* sampleFormat = info.sampleFormat;
    const AudioChannelLayout* layout = info.channelLayout;
    // Only formats the ring can play truthfully; anything else would play as
    // noise, at a wrong speed, or divide by zero.
    const bool playable = sampleFormat != nullptr && layout != nullptr && info.sampleRate != 0 &&
                          info.sampleRate <= kMaxSampleRate && layout->channelCount != 0 && layout->channelCount <= kMaxChannels &&
                          BitsForSampleType(sampleFormat->sampleType) != 0 &&
                          sampleFormat->bitsPerSample == BitsForSampleType(sampleFormat->sampleType);
    // The ring's offsets and the carry-over are 32-bit: one second must fit.
    const uint64_t frameBytes = playable ? uint64_t{layout->channelCount} * (sampleFormat->bitsPerSample / 8) : 0;
    const uint64_t secondBytes = frameBytes * (playable ? info.sampleRate : 0);
    if (!playable || secondBytes > static_cast<uint64_t>(INT32_MAX) / 2) {
        // Refused with no stream left behind.
        currentFrame.reset();
        pulledDuration = 0.0;
        return false;
    }

    SoundFormat format;
    std::memset(&format, 0, sizeof format);
    format.sampleType = sampleFormat->sampleType;
    format.channels = layout->channelCount;
    format.sampleRate = info.sampleRate;
    format.blockAlign = static_cast<uint16_t>(frameBytes);
    format.bitsPerSample = static_cast<uint16_t>(sampleFormat->bitsPerSample);
    format.bytesPerSecond = static_cast<uint32_t>(secondBytes);
    // One second of sample frames, rounded up to an even count so that the
    // two halves are equal and cover the whole ring.
    const uint64_t ringFrames = info.sampleRate + (info.sampleRate & 1u);
    {
        PlayerMutexLock clock(&clockMutex);
        bytesPerSecond = secondBytes;
        bufferBytes = ringFrames * frameBytes;
    }
    silenceByte = format.sampleType == kSampleTypeU8 ? uint8_t{0x80} : uint8_t{0};

    SoundBufferDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.flags = 1;
    desc.bufferBytes = static_cast<uint32_t>(bufferBytes);
    desc.format = &format;
    // Made outside clockMutex: opening SDL's device takes a while, and the
    // clock must not wait for it.
    boost::intrusive_ptr<ISoundBuffer> created = soundLib->CreateSoundBuffer(&desc);
    if (!created) return false;
    {
        PlayerMutexLock clock(&clockMutex);
        soundBuffer = created;
    }

    pendingBlob = Proc::BlobFF::Create(secondBytes);
    if (pendingBlob) {
        const uint64_t size = pendingBlob->GetSize();
        uint8_t* const bytes = pendingBlob->GetData();
        if (bytes != nullptr) std::memset(bytes, 0, size);
    }
    created->SetVolume(volume.load());
    return static_cast<bool>(pendingBlob);
}

// ---------------------------------------------------------------------------
// Refill

bool AudioRendererSDL::FrameByteLength(IAudioFrame& frame, uint32_t& length) {
    AudioFormatInfo info{};
    frame.GetFormat(info);
    if (info.sampleFormat == nullptr || info.channelLayout == nullptr) return false;
    const uint64_t count = frame.GetSampleCount();
    const uint64_t bytes = count * (info.sampleFormat->bitsPerSample / 8) * info.channelLayout->channelCount;
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return false;
    length = static_cast<uint32_t>(bytes);
    return true;
}

bool AudioRendererSDL::FillHalf(int32_t half) {
    PlayerMutexLock buffer(&bufferMutex);  // the callers hold it already; this nests
    if (!soundBuffer) return false;
    const uint32_t halfBytes = HalfBytes();

    // The media time of the first byte this fill writes: everything taken so
    // far, less what has been taken and not yet written.
    const bool attached = source.load() != nullptr;
    int64_t startTime = kNoTime;
    if (attached) {
        startTime = RoundedMicros(pulledDuration);
        const int32_t tail = pendingLength - pendingOffset;
        if (tail > 0) startTime -= static_cast<int64_t>(uint64_t(tail) * 1000000u / bytesPerSecond);
        if (currentFrame) {
            if (heldOffset > 0) {
                startTime -= static_cast<int64_t>(uint64_t(heldLength - heldOffset) * 1000000u / bytesPerSecond);
            } else {
                const uint32_t rate = currentFrame->GetSampleRate();
                const uint32_t count = currentFrame->GetSampleCount();
                if (rate != 0)
                    startTime -= TruncatedMicros(static_cast<double>(count) / static_cast<double>(rate) * 1000000.0);
            }
        }
    }

    fillingHalf = half;
    // Back to "no fill" on every way out, also when the host's source throws:
    // a value left behind would freeze the clock.
    struct FillingDone {
        std::atomic<int32_t>& filling;
        ~FillingDone() { filling = kNoHalf; }
    } fillingDone{fillingHalf};
    bool took = false;
    void* data = nullptr;
    uint32_t length = 0;
    const uint32_t offset = half != 0 ? halfBytes : 0;
    const int32_t locked = soundBuffer->Lock(offset, halfBytes, &data, &length);
    if (locked == 0 && data == nullptr) soundBuffer->Unlock(data, length);  // nothing to write through
    if (locked == 0 && data != nullptr) {
        uint8_t* const out = static_cast<uint8_t*>(data);
        const uint32_t room = std::min(length, halfBytes);
        uint32_t written = 0;
        // Whatever leaves this block, the half is released whole: an error
        // from the host's objects ends the half with silence instead of
        // leaving it locked with stale bytes.
        struct HalfRelease {
            ISoundBuffer* buffer;
            uint8_t* out;
            void* data;
            uint32_t length;
            uint32_t room;
            const uint32_t& written;
            uint8_t silence;
            ~HalfRelease() {
                if (written < room) std::memset(out + written, silence, room - written);
                buffer->Unlock(data, length);
            }
        } release{soundBuffer.get(), out, data, length, room, written, silenceByte};
        (void)release;

        // The tail of the frame that did not fit last time.
        const int32_t tail = pendingLength - pendingOffset;
        if (tail > 0) {
            uint8_t* const stored = pendingBlob ? pendingBlob->GetData() : nullptr;
            if (stored != nullptr) {
                const uint32_t n = std::min(static_cast<uint32_t>(tail), room);
                std::memcpy(out, stored + pendingOffset, n);
                pendingOffset += static_cast<int32_t>(n);
                written = n;
                took = true;
            } else {
                pendingOffset = pendingLength = 0;  // nothing to write it from
            }
        }

        IAudioFrameSource* const from = source.load();
        int emptyFrames = 0;
        while (written < room) {
            if (from != nullptr && !currentFrame) {
                currentFrame = PullNextFrame();
                heldOffset = heldLength = 0;
            }
            if (!currentFrame || emptyFrames >= kMaxEmptyFramesPerFill) {
                std::memset(out + written, silenceByte, room - written);
                written = room;
                break;
            }
            took = true;
            uint8_t** const address = currentFrame->GetData();
            const uint8_t* const samples = address != nullptr ? *address : nullptr;
            uint32_t frameLength = 0;
            if (samples == nullptr || !FrameByteLength(*currentFrame, frameLength)) {
                // No samples, or a length the 32-bit arithmetic cannot hold:
                // released unwritten; its time was counted when it was taken.
                currentFrame.reset();
                heldOffset = heldLength = 0;
                ++emptyFrames;
                continue;
            }
            const uint32_t roomLeft = room - written;
            if (heldOffset > 0) {
                // A frame whose head went out without carry-over storage:
                // the rest comes straight from the frame.
                const uint32_t copy = std::min(heldLength - heldOffset, roomLeft);
                std::memcpy(out + written, samples + heldOffset, copy);
                written += copy;
                heldOffset += copy;
                if (heldOffset >= heldLength) {
                    currentFrame.reset();
                    heldOffset = heldLength = 0;
                }
                continue;
            }
            if (frameLength == 0) ++emptyFrames;
            else emptyFrames = 0;
            pendingLength = static_cast<int32_t>(frameLength);
            uint32_t copy = frameLength;
            if (frameLength > roomLeft) {
                if (!pendingBlob || pendingBlob->GetSize() < frameLength) {
                    boost::intrusive_ptr<IBlob> larger = Proc::BlobFF::Create(frameLength);
                    if (larger && larger->GetSize() >= frameLength && larger->GetData() != nullptr) {
                        pendingBlob = std::move(larger);
                    } else {
                        // No storage for the tail: keep the frame, write its
                        // head now and the rest from the frame next time. The
                        // old (smaller) blob stays for later frames.
                        pendingOffset = pendingLength = 0;
                        std::memcpy(out + written, samples, roomLeft);
                        written = room;
                        heldOffset = roomLeft;
                        heldLength = frameLength;
                        break;
                    }
                }
                uint8_t* const stored = pendingBlob->GetData();
                std::memcpy(stored, samples, frameLength);
                copy = roomLeft;
            }
            std::memcpy(out + written, samples, copy);
            pendingOffset = static_cast<int32_t>(copy);
            written += copy;
            currentFrame.reset();
        }
    }
    fillingHalf = kNoHalf;
    (void)fillingDone;

    {
        PlayerMutexLock clock(&clockMutex);
        filledHalf = half;
        // A half whose Lock failed holds nothing new: the feeder tries it again.
        if (locked == 0) ++halvesWritten;
        if (startTime == kNoTime) halfStartTime[half] += 1000000;
        else halfStartTime[half] = startTime;
    }
    return startTime != kNoTime && took;
}

// ---------------------------------------------------------------------------
// Clock

int64_t AudioRendererSDL::GetClockPosition(bool onlyWhilePlaying) {
    PlayerMutexLock clock(&clockMutex);
    if (onlyWhilePlaying && soundBuffer && !soundBuffer->IsPlaying()) return kNoTime;
    int64_t position = 0;
    uint32_t cursor = 0;
    // The played count first: read before the cursor, it is never ahead of it.
    uint64_t played = 0;
    const bool counted = soundBuffer && soundBuffer->GetPlayedBytes(&played) == 0;
    if (soundBuffer && soundBuffer->GetCurrentPosition(&cursor) == 0) {
        const uint32_t halfBytes = HalfBytes();
        const int32_t filling = fillingHalf.load();
        const uint64_t halvesPlayed =
            counted && halfBytes > 0 && played >= playedAtRewrite ? (played - playedAtRewrite) / halfBytes : 0;
        if (halvesWritten > 0 && halvesPlayed >= halvesWritten) {
            // Everything written has been played and the callback waits for
            // the next half: the cursor stands on a half of old bytes, so the
            // position is the end of the last half written.
            const int32_t last = static_cast<int32_t>((halvesWritten - 1) % 2);
            position = SaturatingAdd(halfStartTime[last],
                                     static_cast<int64_t>(uint64_t(halfBytes) * 1000000u / bytesPerSecond));
        } else if (cursor < halfBytes) {
            position = filling == 1 ? lastPosition
                                    : SaturatingAdd(halfStartTime[0],
                                                    static_cast<int64_t>(uint64_t(cursor) * 1000000u / bytesPerSecond));
        } else {
            position = filling == 0 ? lastPosition
                                    : SaturatingAdd(halfStartTime[1],
                                                    static_cast<int64_t>(uint64_t(cursor - halfBytes) * 1000000u /
                                                                         bytesPerSecond));
        }
    }
    if (position < 0) position = 0;
    lastPosition = position;
    return position;
}

int64_t AudioRendererSDL::GetPosition() {
    // One hold of clockMutex for both, so a Seek in between cannot pair the
    // old clock with the new base time.
    PlayerMutexLock clock(&clockMutex);
    return SaturatingAdd(GetClockPosition(false), baseTime);
}

// ---------------------------------------------------------------------------
// Transport

bool AudioRendererSDL::IsPlaying() {
    PlayerMutexLock clock(&clockMutex);
    return soundBuffer && soundBuffer->IsPlaying();
}

void AudioRendererSDL::RewriteFromHalfZeroLocked() {
    // A tail left from before is dropped, and so is the rest of a frame whose
    // head went out without carry-over storage: both belong to the old ring.
    pendingOffset = pendingLength = 0;
    if (heldOffset > 0) {
        currentFrame.reset();
        heldOffset = heldLength = 0;
    }
    soundBuffer->ClearLocks();
    {
        // The buffer is stopped here, so its played count stands still.
        PlayerMutexLock clock(&clockMutex);
        uint64_t played = 0;
        soundBuffer->GetPlayedBytes(&played);
        playedAtRewrite = played;
        halvesWritten = 0;
    }
    FillHalf(0);
    soundBuffer->SetCurrentPosition(0);
}

bool AudioRendererSDL::StartFeeder(FeederJoin& undone) {
    if (!soundBuffer || wakeEvent == nullptr || refillTimer || feederThread) return false;
    stopRequested = false;
    auto control = std::make_shared<FeederControl>(this);
    // The thread's own reference to its flags; FeederLoop takes it over.
    auto argument = std::make_unique<std::shared_ptr<FeederControl>>(control);
    feederThread = PlayerCreateThread(0, &AudioRendererSDL::FeederLoop, argument.get(), kPlayerThreadCreatePaused,
                                      &feederThreadId);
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
    bool started = PlayerResumeThread(feederThread) != kResumeFailed && soundBuffer->SetVolume(volume.load()) == 0 &&
                   soundBuffer->Play(1) == 0;
    if (started) {
        try {
            refillTimer = std::make_unique<SmartTimer>(kRefillPeriodMs, wakeEvent, nullptr,
                                                       kSmartTimerPeriodic | kSmartTimerEvent);
        } catch (const std::exception&) {
            started = false;  // no timer thread: undone like any other failure to start
        }
    }
    if (!started) {
        DetachFeederLocked(undone, false);
        return false;
    }
    return true;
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
    if (soundBuffer) {
        PlayerMutexLock buffer(&bufferMutex);
        // Nothing written since Open or Seek: half 0 first, with bufferMutex
        // held, so that no feeder pass fills at the same time.
        if (filledHalf == kNoHalf) RewriteFromHalfZeroLocked();
        PlayerResumeThread(feederThread);
        soundBuffer->Play(1);
    }
    return true;
}

void AudioRendererSDL::Pause() {
    PlayerMutexLock control(&controlMutex);
    if (!feederThread || !soundBuffer) return;
    if (soundBuffer->IsPlaying()) soundBuffer->Stop();
    // On the feeder itself (from the end listener) it is not suspended: it
    // finds no more crossings while the buffer is stopped.
    if (PlayerGetCurrentThreadId() != feederThreadId) {
        // Between two passes: a pass under way ends first.
        PlayerMutexLock buffer(&bufferMutex);
        PlayerSuspendThread(feederThread);
    }
}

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
    // Ends on the timer's signal or a request to end (no work), or when the
    // next half is due (at once when behind).
    const uint32_t waitMs = control.behind ? 0 : control.retry ? kFeederWaitMs : FeederWaitMs(control);
    const uint32_t woken = PlayerWaitForSingleObject(wakeEvent, waitMs);
    control.behind = control.retry = false;
    thread->block_while_paused();
    bool ended = false;
    {
        PlayerMutexLock buffer(&bufferMutex);
        if (!thread->is_paused()) {
            if (control.stop || !soundBuffer) return false;
            // filledHalf 3: a Seek left the ring for Play to rewrite from half 0.
            if (woken != kPlayerWaitSignaled && filledHalf != kNoHalf) {
                const int32_t half = HalfDue();
                const uint64_t writtenBefore = halvesWritten;
                if (half >= 0 && !FillHalf(half)) {
                    const int64_t end = source.load() != nullptr ? TruncatedMicros(pulledDuration) : 0;
                    ended = GetClockPosition(true) >= end;
                }
                if (half >= 0) {
                    control.retry = halvesWritten == writtenBefore;
                    control.behind = !control.retry && HalfDue() >= 0;
                }
            }
        }
    }
    // After bufferMutex is released: the listener may call back into the
    // renderer, which takes controlMutex first.
    if (ended) NotifyPlaybackEnd(control);
    return !control.stop;
}

uint32_t AudioRendererSDL::FeederWaitMs(FeederControl& control) {
    PlayerMutexLock clock(&clockMutex);
    const uint64_t halfBytes = HalfBytes();
    uint64_t played = 0;
    if (!soundBuffer || halfBytes == 0 || bytesPerSecond == 0 || filledHalf == kNoHalf ||
        soundBuffer->GetPlayedBytes(&played) != 0)
        return kFeederWaitMs;
    const auto now = std::chrono::steady_clock::now();
    // A device that plays much faster than real time (SDL's disk driver
    // running flat out) would leave a feeder that sleeps until the due time
    // far behind: such a device keeps the short wait. The margin covers a
    // device buffer taken at once (1024 sample frames).
    bool fast = false;
    if (control.lastPass != std::chrono::steady_clock::time_point{} && played >= control.lastPlayed) {
        const double elapsedUs =
            std::chrono::duration<double, std::micro>(now - control.lastPass).count();
        const double playedUs = static_cast<double>(played - control.lastPlayed) * 1e6 / bytesPerSecond;
        fast = playedUs > 2.0 * elapsedUs + 50000.0;
    }
    control.lastPlayed = played;
    control.lastPass = now;
    if (fast) return kFeederWaitMs;
    if (!soundBuffer->IsPlaying()) return kRefillPeriodMs;  // nothing moves; the timer still wakes it
    const uint64_t playedSince = played >= playedAtRewrite ? played - playedAtRewrite : 0;
    const uint64_t dueAt = halvesWritten > 0 ? (halvesWritten - 1) * halfBytes : 0;
    if (playedSince >= dueAt) return 0;
    const uint64_t ms = (dueAt - playedSince) * 1000 / bytesPerSecond + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, kRefillPeriodMs));
}

int32_t AudioRendererSDL::HalfDue() {
    PlayerMutexLock clock(&clockMutex);
    const uint64_t halfBytes = HalfBytes();
    uint64_t played = 0;
    if (!soundBuffer || halfBytes == 0 || soundBuffer->GetPlayedBytes(&played) != 0) return -1;
    const uint64_t playedSince = played >= playedAtRewrite ? played - playedAtRewrite : 0;
    // Half k = halvesWritten may replace half k - 2 once the callback has
    // entered half k - 1. In steady play that is the moment the cursor leaves
    // a half; a callback that ran ahead makes it due at once.
    if (playedSince + halfBytes < halvesWritten * halfBytes) return -1;
    return static_cast<int32_t>(halvesWritten % 2);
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
    if (renderer->soundBuffer && renderer->soundBuffer->IsPlaying()) renderer->soundBuffer->Stop();
    control.ended = true;
}

}  // namespace Kestro::Player
