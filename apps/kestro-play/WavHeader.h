#pragma once
// The RIFF/WAVE header of a stream of PCM samples. Pure, safe on any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "PcmFrame.h"

namespace Kestro::Play {

// The most sample bytes a WAV file's 32-bit sizes can describe.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 128;

// A header for `dataBytes` of samples: plain PCM or IEEE float where that
// describes the stream (up to 2 channels, 16 bits or float), else
// WAVE_FORMAT_EXTENSIBLE. `channelMask` 0 takes the usual mask for the
// count. Without `dataBytes` (a stream of unknown length, written where the
// header cannot be rewritten) the sizes are 0xFFFFFFFF, which readers take
// as "to the end of the file", as FFmpeg writes them.
std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t channelMask,
                               std::optional<uint64_t> dataBytes);

}  // namespace Kestro::Play
