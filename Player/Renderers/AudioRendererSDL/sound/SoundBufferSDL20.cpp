#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "Player/Renderers/AudioRendererSDL/sound/FullVolumeCopy.h"
#include "Player/Renderers/AudioRendererSDL/sound/MixVolume.h"
#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"

namespace Kestro::Player {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDeviceFrames = 1024;  // sample frames per callback
// SDL 2's audio thread, told to close, lets the device drain for two device
// buffers before it ends, and SDL_CloseAudio waits for that: 2 x 1024 frames
// / rate (2 s at 1000 Hz, 34 minutes at 1 Hz). From this rate up the close
// takes at most 512 ms; real streams start at 8000 Hz (5512 Hz in old files).
constexpr uint32_t kLowestRate = 4000;
constexpr auto kLockWaitSlack = std::chrono::milliseconds(250);
// A device whose callback has not come for this long, nor for this many
// device buffers, is taken for one whose sound server hangs: closing it is
// left to the device's worker. Well beyond a late callback on a busy machine,
// well within a hang that a host would notice.
constexpr auto kStuckAtLeast = std::chrono::milliseconds(250);
constexpr uint32_t kStuckCallbacks = 4;
constexpr size_t kReservedRegions = 8;  // two halves in the renderer's use; room to spare

static_assert(FindSampleFormat(kSampleTypeU8)->sdlFormat == AUDIO_U8 &&
                  FindSampleFormat(kSampleTypeS16)->sdlFormat == AUDIO_S16LSB &&
                  FindSampleFormat(kSampleTypeS32)->sdlFormat == AUDIO_S32LSB &&
                  FindSampleFormat(kSampleTypeF32)->sdlFormat == AUDIO_F32LSB,
              "the format table's SDL formats are SDL's");
static_assert(kMaxMixVolume == SDL_MIX_MAXVOLUME, "the volume mapping ends at SDL's full volume");

// 0 for a type code that is none of the four played formats.
uint32_t BytesPerSample(uint32_t sampleType) {
    const SampleFormatRow* const row = FindSampleFormat(sampleType);
    return row != nullptr ? row->BytesPerSample() : 0;
}

uint8_t SilenceOf(uint32_t sampleType) {
    const SampleFormatRow* const row = FindSampleFormat(sampleType);
    return row != nullptr ? row->silenceByte : 0;
}

// 0, which SDL would take for a default of its own, is never opened:
// DeviceCanPlay refuses unknown codes first.
SDL_AudioFormat SdlFormatOf(uint32_t sampleType) {
    const SampleFormatRow* const row = FindSampleFormat(sampleType);
    return row != nullptr ? row->sdlFormat : 0;
}

// SDL replaces a zero format, channel count or rate with defaults of its own
// (16-bit, stereo, 22 050 Hz) instead of refusing them, and only the low 8
// bits of the channel count reach it: the ring would then play as a format it
// is not written in. Such formats are refused here as SDL refuses others, and
// so are rates whose device would take too long to close (kLowestRate).
bool DeviceCanPlay(const SoundFormat& format) {
    return BytesPerSample(format.sampleType) != 0 && format.channels != 0 && format.channels <= UINT8_MAX &&
           format.sampleRate >= kLowestRate && format.sampleRate <= static_cast<uint32_t>(INT_MAX);
}

uint64_t BytesPerSecondOf(const SoundFormat& format) {
    const uint64_t bps = uint64_t{BytesPerSample(format.sampleType)} * format.channels * format.sampleRate;
    return bps != 0 ? bps : 1;  // a refused format never plays; keeps the bounds' division defined
}

// Playing time of `bytes` at `bytesPerSecond`.
std::chrono::nanoseconds PlayingTime(uint64_t bytes, uint64_t bytesPerSecond) {
    // bytes < 2^32, so bytes x 10^9 < 2^63: no overflow.
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes * 1000000000ull / bytesPerSecond));
}

// The steady clock in ns, to the scheduler's tick (a few ms) where the
// system offers it cheaply: enough to tell a device that has called no
// callback for 250 ms or more, and on Linux a fifth of the cost of a precise
// reading, which the callback would pay every time.
int64_t CoarseNowNs() {
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
#endif
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

std::atomic<uint64_t> SoundBufferSDL20::waitsTimedOut{0};
std::atomic<uint64_t> SoundBufferSDL20::waitsCutShort{0};

boost::intrusive_ptr<SoundBufferSDL20> SoundBufferSDL20::Create(const SoundBufferDesc& desc) {
    // Held by a pointer from here on, so a failed open or a throw takes the
    // partly built buffer apart.
    boost::intrusive_ptr<SoundBufferSDL20> buffer(new SoundBufferSDL20(desc.bufferBytes, *desc.format));
    if (!buffer->OpenDevice()) return {};
    return buffer;
}

SoundBufferSDL20::SoundBufferSDL20(uint32_t bufferBytes, const SoundFormat& f)
    : format(f),
      ring(new uint8_t[bufferBytes]),
      ringBytes(bufferBytes),
      silence(SilenceOf(format.sampleType)),
      sampleBytes(std::max<uint32_t>(BytesPerSample(format.sampleType), 1)),
      floatSamples(format.sampleType == kSampleTypeF32),
      bytesPerSecond(BytesPerSecondOf(format)),
      lockWaitBound(PlayingTime(bufferBytes, bytesPerSecond) + kLockWaitSlack),
      stuckAfter(std::max<std::chrono::nanoseconds>(
          kStuckAtLeast, PlayingTime(uint64_t{kStuckCallbacks} * kDeviceFrames * sampleBytes * f.channels,
                                     bytesPerSecond))) {
    std::fill_n(ring.get(), ringBytes, silence);
    regions.reserve(kReservedRegions);
}

bool SoundBufferSDL20::DevicePlays(const SoundFormat& f) { return DeviceCanPlay(f); }

bool SoundBufferSDL20::OpenDevice() {
    // A format SDL would play as another, or close slowly, never reaches it;
    // whatever legacy device is open still closes, as for a format SDL refuses.
    const SDL_AudioSpec spec = Spec();
    switch (SingleDevice::Get().Open(this, DeviceCanPlay(format) ? &spec : nullptr)) {
        case SingleDevice::Opened::kOpen:
            return true;
        case SingleDevice::Opened::kLater:
            // The sound server is away: the buffer plays once it is reopened.
            deviceLost.store(true, std::memory_order_release);
            return true;
        case SingleDevice::Opened::kWaiting:
            // Another buffer's close waits for a hung server: as if that
            // buffer had taken the device, the buffer plays once reopened.
            DeviceTaken();
            return true;
        case SingleDevice::Opened::kRefused:
            break;
    }
    return false;
}

SDL_AudioSpec SoundBufferSDL20::Spec() {
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(format.sampleRate);
    spec.format = SdlFormatOf(format.sampleType);
    spec.channels = static_cast<Uint8>(format.channels & 0xFF);
    spec.samples = kDeviceFrames;
    spec.callback = &SoundBufferSDL20::AudioCallback;
    spec.userdata = this;
    return spec;
}

SoundBufferSDL20::~SoundBufferSDL20() {
    // A callback waiting for bytes gives up at once, so the close below waits
    // for one short callback at most; once it returns no callback runs, and
    // only then is the ring freed. A device that has called no callback for
    // long (a sound server that hangs) is closed on the device's worker.
    BreakWaits();
    SingleDevice& device = SingleDevice::Get();
    device.Close(this, !device.OnWorker() && Stuck(), deviceLost.load(std::memory_order_acquire));
}

bool SoundBufferSDL20::Stuck() const {
    if (deviceLost.load(std::memory_order_acquire)) return false;  // a lost device keeps calling
    const int64_t last = lastCallbackNs.load(std::memory_order_acquire);
    return last != 0 && CoarseNowNs() - last > stuckAfter.count();
}

void SoundBufferSDL20::DeviceTaken() noexcept {
    // A callback waiting for bytes gives up at once, so the close waits for
    // one short callback at most; the owner hears of it as of a loss.
    if (!deviceTaken.exchange(true, std::memory_order_acq_rel)) BreakWaits();
    TellLost();
}

bool SoundBufferSDL20::DeviceStuck() const noexcept { return Stuck(); }

void SoundBufferSDL20::TellLost() noexcept {
    // The owner's notice wakes whoever reopens the device, at once.
    const PlayedNotice* const current = notice.load(std::memory_order_acquire);
    if (current != nullptr) current->call(current->context);
}

bool SoundBufferSDL20::IsDeviceLost() {
    return deviceLost.load(std::memory_order_acquire) || deviceTaken.load(std::memory_order_acquire);
}

void SoundBufferSDL20::RequestReopen() {
    if (!IsDeviceLost() || reopenQueued.exchange(true)) return;
    // The job's reference keeps the buffer alive until it has run; the
    // renderer's destruction waits for it before it lets SDL go.
    boost::intrusive_ptr<SoundBufferSDL20> self(this);
    SingleDevice::Get().Post([self] {
        // Nobody plays this buffer any more: no device for it.
        if (self->refCount.GetRefCountImpl() > 1 && SingleDevice::Get().Reopen(self.get(), self->Spec())) {
            self->lastCallbackNs.store(0, std::memory_order_release);
            self->deviceLost.store(false, std::memory_order_release);
            if (self->deviceTaken.exchange(false, std::memory_order_acq_rel)) self->ResumeWaits();
        }
        self->reopenQueued.store(false, std::memory_order_release);
    });
}

void SoundBufferSDL20::SetCurrentPosition(uint32_t offset) {
    if (offset >= ringBytes) return;
    // Between callbacks, so that a move never splits one callback's work
    // between two positions. A callback waiting for unwritten bytes gives up
    // first, as for Stop: on a device that calls back flat out it would hold
    // SDL's lock again and again for the rest of its bound.
    BreakWaits();
    BetweenCallbacks([&] { playCursor.store(offset, std::memory_order_release); });
    ResumeWaits();
}

int32_t SoundBufferSDL20::SetVolume(int32_t volume) {
    mixVolume.store(MixVolumeFor(volume), std::memory_order_relaxed);
    return 0;
}

int32_t SoundBufferSDL20::Play(uint32_t /*flags*/) {
    // Between callbacks: one callback sees one value throughout.
    BetweenCallbacks([&] { paused.store(false, std::memory_order_release); });
    return 0;
}

void SoundBufferSDL20::Stop() {
    // A callback waiting for unwritten bytes would hold SDL's audio lock for
    // the rest of its bound: have it give up, then take the lock.
    BreakWaits();
    BetweenCallbacks([&] { paused.store(true, std::memory_order_release); });
    ResumeWaits();
}

bool SoundBufferSDL20::IsPlaying() { return !paused.load(std::memory_order_acquire); }

int32_t SoundBufferSDL20::GetCurrentPosition(uint32_t* position) {
    if (position == nullptr) return 1;
    *position = playCursor.load(std::memory_order_acquire);
    return 0;
}

int32_t SoundBufferSDL20::Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) {
    if (data == nullptr || length == nullptr) return 1;
    if (uint64_t{offset} + bytes > ringBytes) return 1;
    const uint32_t start = offset;
    const uint32_t end = offset + bytes;

    // Waits for the callback to play past every overlapping span (its clean-up
    // notifies) or for ClearLocks. Bounded: a stopped buffer plays nothing.
    const auto deadline = Clock::now() + lockWaitBound;
    {
        CheckedLock lock(regionMutex);
        while (OverlapsListed(start, end)) {
            if (regionMutex.WaitUntil(regionsFreed, deadline) == std::cv_status::timeout &&
                OverlapsListed(start, end)) {
                *data = nullptr;
                *length = 0;
                return 1;
            }
        }
        regions.push_back(LockRegion{start, end, kLocked});
    }
    *data = ring.get() + offset;
    *length = bytes;
    return 0;
}

int32_t SoundBufferSDL20::Unlock(void* data, uint32_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(data);
    const auto base = reinterpret_cast<uintptr_t>(ring.get());
    if (address < base || address - base > ringBytes) return 0;
    const uint64_t start = address - base;
    const uint64_t end = start + bytes;
    bool released = false;
    {
        CheckedLock lock(regionMutex);
        for (LockRegion& region : regions) {
            if (region.start == start && region.end == end && region.state == kLocked) {
                region.state = kReady;
                released = true;
            }
        }
    }
    if (released) regionsReady.notify_all();
    return 0;
}

void SoundBufferSDL20::ClearLocks() {
    {
        CheckedLock lock(regionMutex);
        regions.clear();
    }
    regionsFreed.notify_all();
    regionsReady.notify_all();
}

int32_t SoundBufferSDL20::GetPlayedBytes(uint64_t* played) {
    if (played == nullptr) return 1;
    *played = playedBytes.load(std::memory_order_acquire);
    return 0;
}

void SoundBufferSDL20::SetPlayedNotice(const PlayedNotice* newNotice) {
    BetweenCallbacks([&] { notice.store(newNotice, std::memory_order_release); });
}

void SoundBufferSDL20::NoticeWhenPlayed(uint64_t played) {
    noticeMark.store(played, std::memory_order_release);
}

void SoundBufferSDL20::NoticeIfDue() noexcept {
    uint64_t mark = noticeMark.load(std::memory_order_acquire);
    if (playedBytes.load(std::memory_order_relaxed) < mark) return;
    // One notice per mark; a mark replaced meanwhile waits for its own count.
    if (!noticeMark.compare_exchange_strong(mark, kNoMark, std::memory_order_acq_rel)) return;
    const PlayedNotice* const current = notice.load(std::memory_order_acquire);
    if (current != nullptr) current->call(current->context);
}

void SoundBufferSDL20::BreakWaits() {
    waitBreakers.fetch_add(1, std::memory_order_acq_rel);
    // The callback reads waitBreakers under regionMutex before it sleeps:
    // passing through the mutex here means it either sees the change or is
    // already asleep and gets the notification.
    { CheckedLock lock(regionMutex); }
    regionsReady.notify_all();
}

void SoundBufferSDL20::ResumeWaits() { waitBreakers.fetch_sub(1, std::memory_order_acq_rel); }

bool SoundBufferSDL20::IsReady(uint32_t start, uint32_t end) const {
    // Every byte of [start, end) must lie in a ready entry: a locked entry is
    // being written, and a gap between entries holds bytes not written for
    // this pass. Ready entries never overlap, so each step moves past one.
    uint32_t pos = start;
    while (pos < end) {
        bool found = false;
        for (const LockRegion& region : regions) {
            if (region.state == kReady && region.start <= pos && pos < region.end) {
                pos = region.end;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool SoundBufferSDL20::OverlapsListed(uint32_t start, uint32_t end) const {
    for (const LockRegion& region : regions) {
        if (region.start < end && start < region.end) return true;
    }
    return false;
}

SoundBufferSDL20::WaitResult SoundBufferSDL20::PlayPart(uint8_t* out, uint32_t start, uint32_t end,
                                                        uint32_t request,
                                                        Clock::time_point& deadline) noexcept {
    bool freed = false;
    {
        // Held from the readiness check through the clean-up: no writer can
        // lock the span while it is being played, even after a ClearLocks.
        CheckedLock lock(regionMutex);
        const WaitResult waited = WaitUntilReady(start, end, request, deadline);
        if (waited != WaitResult::kReady) return waited;
        PlaySpan(out, ring.get() + start, end - start);
        freed = ForgetPlayed(start, end);
    }
    // Lock waits only for a listed span: nothing to tell unless one went.
    if (freed) regionsFreed.notify_all();
    return WaitResult::kReady;
}

SoundBufferSDL20::WaitResult SoundBufferSDL20::WaitUntilReady(uint32_t start, uint32_t end, uint32_t request,
                                                              Clock::time_point& deadline) noexcept {
    // Ends when the span is ready (Unlock notifies), at the deadline, or when
    // Stop or destruction asks (BreakWaits notifies).
    while (!IsReady(start, end)) {
        if (waitBreakers.load(std::memory_order_acquire) > 0) return WaitResult::kCutShort;
        // The clock is read only when a wait begins: a ready span (steady
        // play) costs no reading. A buffer without a device is played by its
        // owner, who waits for the writer itself: its callback does not wait.
        if (deadline == Clock::time_point{})
            deadline =
                Clock::now() + (deviceless ? Clock::duration{} : PlayingTime(request, bytesPerSecond) / 2);
        if (regionMutex.WaitUntil(regionsReady, deadline) == std::cv_status::timeout) {
            if (IsReady(start, end)) break;
            // Asked to end as its time ran out (the wake-up and the deadline
            // crossed): the wait was cut short, not sat out.
            return waitBreakers.load(std::memory_order_acquire) > 0 ? WaitResult::kCutShort
                                                                    : WaitResult::kTimedOut;
        }
    }
    return WaitResult::kReady;
}

void SoundBufferSDL20::PlaySpan(uint8_t* out, const uint8_t* in, uint32_t bytes) const noexcept {
    const int32_t volume = mixVolume.load(std::memory_order_relaxed);
    if (volume == SDL_MIX_MAXVOLUME) {
        FullVolumeCopy::Copy(out, in, bytes, sampleBytes, floatSamples, silence);
        return;
    }
    // SDL_MixAudio adds onto what the stream holds.
    SDL_memset(out, silence, bytes);
    SDL_MixAudioFormat(out, in, SdlFormatOf(format.sampleType), bytes, volume);
}

bool SoundBufferSDL20::ForgetPlayed(uint32_t start, uint32_t end) noexcept {
    // Ready entries whose end lies in (start, end] are played out; an entry
    // reaching past `end` stays until a later span reaches its end.
    const auto kept = std::remove_if(regions.begin(), regions.end(), [start, end](const LockRegion& region) {
        return region.state == kReady && start < region.end && region.end <= end;
    });
    if (kept == regions.end()) return false;
    regions.erase(kept, regions.end());
    return true;
}

void SoundBufferSDL20::AudioCallback(void* userdata, uint8_t* stream, int length) noexcept {
    if (userdata == nullptr || stream == nullptr || length <= 0) return;
    SoundBufferSDL20* const buffer = static_cast<SoundBufferSDL20*>(userdata);
    if (!buffer->deviceless) {
        buffer->Mix(stream, static_cast<uint32_t>(length));
        buffer->NoticeIfDue();
        return;
    }
    // Its owner's call stands for SDL's thread, its own lock for SDL's.
    CheckedLock lock(buffer->ownAudioLock);
    buffer->Mix(stream, static_cast<uint32_t>(length));
    buffer->NoticeIfDue();
}

void SoundBufferSDL20::Mix(uint8_t* stream, uint32_t length) noexcept {
    // Only this thread writes the count: a plain add, published whole.
    callbacks.store(callbacks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    lastCallbackNs.store(CoarseNowNs(), std::memory_order_release);
    // SDL calls on into a scratch buffer once the device is lost: nothing of
    // the ring is used up unheard, the cursor stays, and the clock with it.
    // Read first, before anything a host thread may change while the device
    // is being reopened.
    if (!deviceless && SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) {
        if (!deviceLost.exchange(true, std::memory_order_acq_rel)) TellLost();
        SDL_memset(stream, silence, length);
        return;
    }
    // SDL 2 hands over the device buffer as it was left: every byte of it is
    // written below, with silence where nothing plays (0x80 for unsigned
    // 8-bit, where a zero would be full negative swing).
    if (length >= ringBytes || paused.load(std::memory_order_acquire)) {
        SDL_memset(stream, silence, length);
        return;
    }

    // One deadline for the whole request, so that a late writer costs one
    // silent request, not a late one (set by the first wait, if any).
    Clock::time_point deadline{};
    // Only this callback and SetCurrentPosition write the cursor, both under
    // SDL's audio lock, which SDL holds now.
    uint32_t cursor = playCursor.load(std::memory_order_relaxed);
    uint32_t done = 0;
    // At most two parts: length < ringBytes, so only one wrap.
    while (done < length) {
        const uint32_t part = std::min(length - done, ringBytes - cursor);
        const WaitResult waited = PlayPart(stream + done, cursor, cursor + part, length, deadline);
        if (waited != WaitResult::kReady) {
            // The rest of the request stays silent; the cursor stays on the
            // first byte not played, which the next callback tries again.
            starvedCallbacks.fetch_add(1, std::memory_order_relaxed);
            (waited == WaitResult::kTimedOut ? waitsTimedOut : waitsCutShort)
                .fetch_add(1, std::memory_order_release);
            SDL_memset(stream + done, silence, length - done);
            return;
        }
        cursor += part;
        if (cursor == ringBytes) cursor = 0;
        playCursor.store(cursor, std::memory_order_release);
        // Only this thread writes the count: a plain add, published whole.
        playedBytes.store(playedBytes.load(std::memory_order_relaxed) + part, std::memory_order_release);
        done += part;
    }
}

}  // namespace Kestro::Player
