/*
 * Replaces the renderer's sound library factory with one whose buffers wrap real SDL ones.
 * Process-wide switches make either creation step return empty, and each valid buffer request is
 * recorded for tests to inspect.
 */
#include "tests/renderer/ControlledSoundLib.h"

namespace Kestro::Testing {

SoundControls& SoundControls::Get() {
    static SoundControls controls;
    return controls;
}

void SoundControls::Reset() {
    failLib = failBuffer = failLock = false;
    buffersCreated = locks = unlocks = clearLocks = plays = stops = 0;
    lastVolume = -1000;
    // The counters are atomic, but these two structs are not, so they need the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    lastDesc = {};
    lastFormat = {};
}

boost::intrusive_ptr<Player::ISoundBuffer> ControlledSoundLib::CreateSoundBuffer(
    const Player::SoundBufferDesc* desc) {
    SoundControls& controls = SoundControls::Get();
    if (desc == nullptr || desc->format == nullptr) return {};
    {
        // Recorded before the failure switch is tested, so a refused request is visible too. The
        // format is copied separately because the description only points to it.
        std::lock_guard<std::mutex> lock(controls.mutex);
        controls.lastDesc = *desc;
        controls.lastFormat = *desc->format;
    }
    if (controls.failBuffer) return {};
    boost::intrusive_ptr<Player::SoundBufferSDL20> real = Player::SoundBufferSDL20::Create(*desc);
    if (!real) return {};
    ++controls.buffersCreated;
    return boost::intrusive_ptr<Player::ISoundBuffer>(new ControlledSoundBuffer(std::move(real)));
}

}  // namespace Kestro::Testing

namespace Kestro::Player {

// The renderer's sound library in test builds.
boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    if (Testing::SoundControls::Get().failLib) return {};
    return boost::intrusive_ptr<ISoundLib>(new Testing::ControlledSoundLib());
}

}  // namespace Kestro::Player
