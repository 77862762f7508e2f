#pragma once
// White-box reads of the SDL sound buffer for tests and benchmarks (never
// part of the plugin). Each read takes the lock that guards what it reads.
#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Player {

struct SoundBufferSDL20TestPeer {
    using B = SoundBufferSDL20;

    // A buffer with no SDL device behind it: its callback runs only when the
    // caller calls AudioCallback, and its other calls need no SDL lock.
    // Empty for the formats Create refuses.
    static boost::intrusive_ptr<B> MakeWithoutDevice(const SoundBufferDesc& desc) {
        if (!B::DevicePlays(*desc.format)) return {};
        boost::intrusive_ptr<B> buffer(new B(desc.bufferBytes, *desc.format));
        buffer->deviceless = true;
        return buffer;
    }
    // The next `bytes` from the play cursor on are written and released:
    // the callback would play them now.
    static bool NextBytesReady(B& b, uint32_t bytes) {
        CheckedLock lock(b.regionMutex);
        const uint32_t cursor = b.playCursor.load(std::memory_order_acquire);
        const uint32_t first = std::min(bytes, b.ringBytes - cursor);
        return b.IsReady(cursor, cursor + first) && (first == bytes || b.IsReady(0, bytes - first));
    }
    // The format the buffer was made for.
    static const SoundFormat& Format(const B& b) { return b.format; }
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
