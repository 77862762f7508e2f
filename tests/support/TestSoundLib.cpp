/*
 * Wraps real SDL sound buffers so that a caller can inject failures, count requests and watch the
 * device's output. CreateSoundBuffer records the request, makes the real buffer and returns a
 * wrapper that holds a reference to the library, whose counters and switches it uses. With an
 * observer, the wrapper's constructor reopens SDL's device with TapCallback in front; the real
 * callback still fills the stream. The request copies are guarded by requestMutex, device
 * ownership by tapMutex, and the counters are atomics.
 */
#include "tests/support/TestSoundLib.h"

#include <SDL.h>

#include <utility>

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "tests/support/SoundBufferPeer.h"

namespace Kestro::Testing {
namespace {

// The buffer whose tap owns SDL's single device, so that an older buffer
// going away never closes a newer one's device. Never taken on SDL's audio
// thread.
Player::CheckedMutex tapMutex;
TestSoundBuffer* tapOwner KESTRO_GUARDED_BY(tapMutex) = nullptr;

boost::intrusive_ptr<Player::SoundBufferSDL20> MakeReal(const Player::SoundBufferDesc& desc,
                                                        TestSoundLib::Device device) {
    if (device == TestSoundLib::Device::kNone) return SoundPeer::MakeWithoutDevice(desc);
    boost::intrusive_ptr<Player::SoundBufferSDL20> real = Player::SoundBufferSDL20::Create(desc);
    // Pausing acts on the device that Create opened, so it comes second and is skipped when Create
    // returned nothing.
    if (real && device == TestSoundLib::Device::kQuiet) SDL_PauseAudio(1);
    return real;
}

}  // namespace

boost::intrusive_ptr<TestSoundLib> TestSoundLib::Make(const Options& options) {
    return boost::intrusive_ptr<TestSoundLib>(new TestSoundLib(options));
}

boost::intrusive_ptr<TestSoundLib> TestSoundLib::Make() { return Make(Options{}); }

boost::intrusive_ptr<Player::ISoundBuffer> TestSoundLib::CreateSoundBuffer(
    const Player::SoundBufferDesc* desc) {
    if (desc == nullptr || desc->format == nullptr) return {};
    {
        // The request is recorded before failBuffer is looked at, so a refused request can still
        // be read back, while buffersCreated stays unchanged.
        Player::CheckedLock lock(requestMutex);
        lastDesc = *desc;
        lastDesc.format = nullptr;  // lent for the call only
        lastFormat = *desc->format;
    }
    if (failBuffer) return {};
    boost::intrusive_ptr<Player::SoundBufferSDL20> real = MakeReal(*desc, options.device);
    if (!real) return {};
    ++buffersCreated;
    // A null observer makes the constructor leave the device alone, which keeps a kQuiet device
    // paused.
    DeviceObserver* const observer = options.device == Device::kPlaying ? options.observer : nullptr;
    return boost::intrusive_ptr<Player::ISoundBuffer>(
        new TestSoundBuffer(this, std::move(real), *desc->format, observer));
}

void TestSoundLib::Reset() {
    // Buffers made earlier stay attached and go on counting from zero. The atomics are cleared one
    // by one, so a reset during playback can miss a concurrent count.
    failBuffer = failLock = false;
    buffersCreated = locks = unlocks = clearLocks = plays = stops = 0;
    lastVolume = -1000;
    Player::CheckedLock lock(requestMutex);
    lastDesc = {};
    lastFormat = {};
}

Player::SoundBufferDesc TestSoundLib::LastDesc() {
    Player::CheckedLock lock(requestMutex);
    return lastDesc;
}

Player::SoundFormat TestSoundLib::LastFormat() {
    Player::CheckedLock lock(requestMutex);
    return lastFormat;
}

TestSoundBuffer::TestSoundBuffer(boost::intrusive_ptr<TestSoundLib> owner,
                                 boost::intrusive_ptr<Player::SoundBufferSDL20> real,
                                 const Player::SoundFormat& format, DeviceObserver* tap)
    : lib(std::move(owner)), inner(std::move(real)), observer(tap) {
    if (observer == nullptr) return;
    // The same request the buffer made, with our callback in front of its
    // own. The buffer still counts as the device's owner, so its destruction
    // (or a newer buffer) closes this device as it would its own.
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(format.sampleRate);
    spec.format = Player::FindSampleFormat(format.sampleType)->sdlFormat;
    spec.channels = static_cast<Uint8>(format.channels & 0xFF);
    spec.samples = 1024;
    spec.callback = &TestSoundBuffer::TapCallback;
    spec.userdata = this;
    Player::CheckedLock lock(tapMutex);
    // SDL_OpenAudio fails while its device is open, so the real buffer's device is closed first.
    // The new one starts paused and runs callbacks after SDL_PauseAudio(0); inner and observer are
    // set by then.
    SDL_CloseAudio();
    tapped = SDL_OpenAudio(&spec, nullptr) == 0;
    if (tapped) {
        tapOwner = this;
        SDL_PauseAudio(0);
    }
}

TestSoundBuffer::~TestSoundBuffer() {
    // TapCallback uses this object: the device stops before it goes.
    Player::CheckedLock lock(tapMutex);
    if (tapped && tapOwner == this) {
        // SDL_CloseAudio waits for a running callback to end, and inner is released after this
        // body, so TapCallback never meets a destroyed member.
        SDL_CloseAudio();
        tapOwner = nullptr;
    }
}

void TestSoundBuffer::TapCallback(void* userdata, uint8_t* stream, int length) {
    auto* self = static_cast<TestSoundBuffer*>(userdata);
    // Taken before the real callback runs, so the observer's time excludes the time spent filling
    // the stream.
    const auto requested = std::chrono::steady_clock::now();
    self->Callback(stream, length);
    if (length > 0) self->observer->OnDeviceBytes(stream, static_cast<uint32_t>(length), requested);
}

int32_t TestSoundBuffer::SetVolume(int32_t volume) {
    lib->lastVolume = volume;
    return inner->SetVolume(volume);
}

int32_t TestSoundBuffer::Play(uint32_t flags) {
    ++lib->plays;
    return inner->Play(flags);
}

void TestSoundBuffer::Stop() {
    ++lib->stops;
    inner->Stop();
}

int32_t TestSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) {
    ++lib->locks;
    // The attempt is already counted, and data and length stay untouched.
    if (lib->failLock) return 1;
    const int32_t result = inner->Lock(offset, bytes, data, length);
    // Stepping back by the offset gives the ring's start: a lock at 4096 returns base + 4096, less
    // 4096 is base. A failed lock keeps the earlier base.
    if (result == 0) ringBase = static_cast<uint8_t*>(*data) - offset;
    return result;
}

int32_t TestSoundBuffer::Unlock(void* data, uint32_t bytes) {
    ++lib->unlocks;
    return inner->Unlock(data, bytes);
}

void TestSoundBuffer::ClearLocks() {
    ++lib->clearLocks;
    inner->ClearLocks();
}

std::vector<uint8_t> TestSoundBuffer::Ring(uint32_t offset, uint32_t n) const {
    const uint8_t* base = ringBase.load();
    if (base == nullptr) return {};
    // Copies without a lock or a range check: offset + n must lie within the ring, and the writer
    // should be idle for a consistent copy.
    return std::vector<uint8_t>(base + offset, base + offset + n);
}

}  // namespace Kestro::Testing
