#pragma once
// Which of the four sample formats the library plays a decoded stream is
// played in: its own when it is one of them, else the nearest. What the
// player needs of each format besides FFmpeg's name for it comes from the
// plugin's table of sample formats.
extern "C" {
#include <libavutil/samplefmt.h>
}

#include <string>

#include "decode/PcmFrame.h"

namespace Kestro::Play {

// Sets `out`'s sample type and bits for FFmpeg's `source` format (planar or
// packed). False for formats with no near one (none today but "none").
bool ChooseOutputFormat(AVSampleFormat source, PcmFormat& out);

// The packed FFmpeg format that holds samples of `format`.
AVSampleFormat PackedFormatOf(const PcmFormat& format);

// "u8", "s16", "s32", "f32".
const char* SampleTypeName(uint32_t sampleType);
// SDL's name of the format (AUDIO_S16LSB, ...).
uint16_t SdlFormatOf(uint32_t sampleType);
// A format of `sampleType` with its sample width.
PcmFormat MakePcmFormat(uint32_t sampleType, uint32_t channels, uint32_t sampleRate);
// "44100 Hz, 2 ch, s16".
std::string FormatText(const PcmFormat& format);

}  // namespace Kestro::Play
