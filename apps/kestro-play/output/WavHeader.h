#pragma once
// The RIFF/WAVE header of a stream of PCM samples. Pure, safe on any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/PcmFrame.h"

namespace Kestro::Play {

// The most sample bytes a WAV file's 32-bit sizes can describe; past them
// a file with room for it becomes RF64 (EBU Tech 3306).
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 128;

// What a header holds right after "WAVE".
enum class WavLayout {
    Riff,          // nothing: the plain 32-bit header
    RiffWithRoom,  // a 36-byte JUNK chunk, the room for ds64, as FFmpeg's `-rf64 auto` writes
    Rf64,          // RF64: the ds64 chunk in that room holds the 64-bit sizes
};

// A header for `dataBytes` of samples: plain PCM or IEEE float where that
// describes the stream (up to 2 channels, 16 bits or float), else
// WAVE_FORMAT_EXTENSIBLE. `channelMask` 0 takes the usual mask for the
// count. Without `dataBytes` (a stream of unknown length, written where the
// header cannot be rewritten) the sizes are 0xFFFFFFFF, which readers take
// as "to the end of the file", as FFmpeg writes them; so are the 32-bit
// sizes of RF64 (its ds64 chunk holds them), and sizes that 32 bits cannot
// hold. RiffWithRoom and Rf64 headers have the same length, so one can be
// rewritten over the other.
std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t channelMask,
                               std::optional<uint64_t> dataBytes, WavLayout layout = WavLayout::Riff);

}  // namespace Kestro::Play
