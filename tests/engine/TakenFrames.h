#pragma once
// Streams cut into frames, for tables of what was taken from a source: runs
// of frames of one size and rate, added up as the renderer adds them.
#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/TakenDuration.h"

namespace Kestro::Testing {

struct FrameRun {
    uint32_t frameSize;  // sample frames a frame
    uint32_t frames;
    uint32_t rate;
};

inline Player::TakenDuration Take(const std::vector<FrameRun>& runs) {
    Player::TakenDuration taken;
    for (const FrameRun& run : runs)
        for (uint32_t i = 0; i < run.frames; ++i) taken.Add(run.frameSize, run.rate);
    return taken;
}

}  // namespace Kestro::Testing
