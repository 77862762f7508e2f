#pragma once
// White-box reads of the SDL sound buffer for tests and benchmarks (never
// part of the plugin). Each read takes the lock that guards what it reads.
#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Player {

struct SoundBufferSDL20TestPeer {
    using B = SoundBufferSDL20;

    // A copy of the region list.
    static std::vector<B::LockRegion> Regions(const B& b) {
        CheckedLock lock(b.regionMutex);
        return b.regions;
    }
    // The volume handed to SDL_MixAudio, 0 to 128.
    static int32_t MixVolume(const B& b) { return b.mixVolume.load(); }
    static uint64_t Callbacks(const B& b) { return b.callbacks.load(); }
    // Callbacks that gave up waiting for unwritten bytes.
    static uint64_t Starved(const B& b) { return b.starvedCallbacks.load(); }

    // Over all buffers of the process.
    struct WaitCounts {
        uint64_t timedOut;
        uint64_t cutShort;
    };
    static WaitCounts Waits() { return {B::waitsTimedOut.load(), B::waitsCutShort.load()}; }
};

}  // namespace Kestro::Player

namespace Kestro::Testing {

using SoundPeer = Player::SoundBufferSDL20TestPeer;

}  // namespace Kestro::Testing
