#pragma once
// The volume SDL mixes at for a volume on the host's scale: 0 to 100 maps
// onto 0 to SDL_MIX_MAXVOLUME (128) as floor(volume x 128 / 100); values
// outside the scale play as 0 and 100. 1 gives 1, 50 gives 64, 99 gives 126.
#include <cstdint>

namespace Kestro::Player {

constexpr int32_t kMaxMixVolume = 128;  // SDL_MIX_MAXVOLUME

constexpr int32_t MixVolumeFor(int32_t volume) {
    return (volume < 0 ? 0 : volume > 100 ? 100 : volume) * kMaxMixVolume / 100;
}

}  // namespace Kestro::Player
