#pragma once
// The sample formats the plugin plays, one row each: the type code a host's
// frame carries (runtime/IAudioFrame.h), its bits per sample, the SDL 2
// audio format the device opens for it (the values of SDL's AUDIO_U8 and the
// others, so that this header needs no SDL), the byte the device plays for
// silence, and a short name. Every other type code, and a code with other
// bits per sample, is not played.
//
//   const SampleFormatRow* row = FindSampleFormat(kSampleTypeS16);
//   row->bitsPerSample == 16, row->sdlFormat == 0x8010 (AUDIO_S16LSB), row->silenceByte == 0
#include <cstdint>

#include "runtime/IAudioFrame.h"

namespace Kestro::Player {

struct SampleFormatRow {
    uint32_t typeCode;
    uint32_t bitsPerSample;
    uint16_t sdlFormat;
    uint8_t silenceByte;  // unsigned 8-bit silence is the middle value; a zero byte is full negative swing
    const char* name;

    constexpr uint32_t BytesPerSample() const { return bitsPerSample / 8; }
};

inline constexpr SampleFormatRow kSampleFormatTable[] = {
    {kSampleTypeU8, 8, 0x0008, 0x80, "u8"},
    {kSampleTypeS16, 16, 0x8010, 0x00, "s16"},
    {kSampleTypeS32, 32, 0x8020, 0x00, "s32"},
    {kSampleTypeF32, 32, 0x8120, 0x00, "f32"},
};

// The row of `typeCode`, or null for a code that is none of the four.
constexpr const SampleFormatRow* FindSampleFormat(uint32_t typeCode) {
    for (const SampleFormatRow& row : kSampleFormatTable)
        if (row.typeCode == typeCode) return &row;
    return nullptr;
}

}  // namespace Kestro::Player
