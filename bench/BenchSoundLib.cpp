#include "bench/BenchSoundLib.h"

#include <SDL.h>

#include <mutex>

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"

namespace Kestro::Bench {
namespace {

// Only the four played formats reach the tap: the sound buffer refuses others.
SDL_AudioFormat SdlFormatOf(uint32_t sampleType) { return Player::FindSampleFormat(sampleType)->sdlFormat; }

// The buffer whose tap owns SDL's legacy device, so that an older buffer
// going away never closes a newer one's device. Guarded by tapMutex; never
// taken on SDL's audio thread.
std::mutex tapMutex;
BenchSoundBuffer* tapOwner = nullptr;

}  // namespace

BenchSoundSettings& BenchSoundSettings::Get() {
    static BenchSoundSettings settings;
    return settings;
}

BenchSoundBuffer::BenchSoundBuffer(boost::intrusive_ptr<Player::SoundBufferSDL20> real,
                                   const Player::SoundFormat& format)
    : inner(std::move(real)), observer(BenchSoundSettings::Get().observer.load()) {
    if (observer != nullptr) {
        // The same request the buffer made, with our callback in front of its
        // own. The buffer still counts as the device's owner, so its
        // destruction (or a newer buffer) closes this device as it would its own.
        SDL_AudioSpec spec{};
        spec.freq = static_cast<int>(format.sampleRate);
        spec.format = SdlFormatOf(format.sampleType);
        spec.channels = static_cast<Uint8>(format.channels & 0xFF);
        spec.samples = 1024;
        spec.callback = &BenchSoundBuffer::TapCallback;
        spec.userdata = this;
        std::lock_guard<std::mutex> lock(tapMutex);
        SDL_CloseAudio();
        tapped = SDL_OpenAudio(&spec, nullptr) == 0;
        if (tapped) {
            tapOwner = this;
            SDL_PauseAudio(0);
        }
    }
    if (BenchSoundSettings::Get().quietDevice.load()) SDL_PauseAudio(1);
}

BenchSoundBuffer::~BenchSoundBuffer() {
    // TapCallback uses this object: the device stops before it goes.
    std::lock_guard<std::mutex> lock(tapMutex);
    if (tapped && tapOwner == this) {
        SDL_CloseAudio();
        tapOwner = nullptr;
    }
}

void BenchSoundBuffer::TapCallback(void* userdata, uint8_t* stream, int length) {
    auto* self = static_cast<BenchSoundBuffer*>(userdata);
    const auto requested = std::chrono::steady_clock::now();
    Player::SoundBufferSDL20::AudioCallback(self->inner.get(), stream, length);
    if (length > 0) self->observer->OnDeviceBytes(stream, static_cast<uint32_t>(length), requested);
}

boost::intrusive_ptr<Player::ISoundBuffer> BenchSoundLib::CreateSoundBuffer(
    const Player::SoundBufferDesc* desc) {
    if (desc == nullptr || desc->format == nullptr) return {};
    boost::intrusive_ptr<Player::SoundBufferSDL20> real = Player::SoundBufferSDL20::Create(*desc);
    if (!real) return {};
    return boost::intrusive_ptr<Player::ISoundBuffer>(new BenchSoundBuffer(std::move(real), *desc->format));
}

}  // namespace Kestro::Bench

namespace Kestro::Player {

// The renderer's sound library in the benchmark programs.
boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return boost::intrusive_ptr<ISoundLib>(new Bench::BenchSoundLib());
}

}  // namespace Kestro::Player
