/*
 * Translates between FFmpeg sample formats, the player's sample types and SDL's audio formats.
 * Each lookup scans the one constant table, so a new row reaches them all; a type without a row
 * gets that function's own fallback.
 */
#include "OutputFormat.h"

#include <SDL_audio.h>

namespace Kestro::Play {
namespace {

struct Row {
    AVSampleFormat packed;
    uint32_t sampleType;
    uint32_t bits;
    const char* name;
    // Little-endian whatever the host; u8 has no byte order.
    uint16_t sdl;
};

// Source formats the library plays as they are, and the ones it plays
// converted: 64-bit integers in 32 bits, doubles as floats.
constexpr Row kRows[] = {
    {AV_SAMPLE_FMT_U8, Player::kSampleTypeU8, 8, "u8", AUDIO_U8},
    {AV_SAMPLE_FMT_S16, Player::kSampleTypeS16, 16, "s16", AUDIO_S16LSB},
    {AV_SAMPLE_FMT_S32, Player::kSampleTypeS32, 32, "s32", AUDIO_S32LSB},
    {AV_SAMPLE_FMT_FLT, Player::kSampleTypeF32, 32, "f32", AUDIO_F32LSB},
};

}  // namespace

// Planar input is reduced to packed first: planar double becomes double, then float, and matches
// the f32 row. Success sets only type and bits, leaving channels and rate to the caller; failure
// leaves `out` untouched.
bool ChooseOutputFormat(AVSampleFormat source, PcmFormat& out) {
    AVSampleFormat packed = av_get_packed_sample_fmt(source);
    if (packed == AV_SAMPLE_FMT_S64) packed = AV_SAMPLE_FMT_S32;
    if (packed == AV_SAMPLE_FMT_DBL) packed = AV_SAMPLE_FMT_FLT;
    for (const Row& r : kRows) {
        if (r.packed != packed) continue;
        out.sampleType = r.sampleType;
        out.bitsPerSample = r.bits;
        return true;
    }
    return false;
}

// Goes by sampleType alone; bitsPerSample is not checked.
AVSampleFormat PackedFormatOf(const PcmFormat& format) {
    for (const Row& r : kRows)
        if (r.sampleType == format.sampleType) return r.packed;
    return AV_SAMPLE_FMT_NONE;
}

const char* SampleTypeName(uint32_t sampleType) {
    for (const Row& r : kRows)
        if (r.sampleType == sampleType) return r.name;
    return "?";
}

uint16_t SdlFormatOf(uint32_t sampleType) {
    for (const Row& r : kRows)
        if (r.sampleType == sampleType) return r.sdl;
    return AUDIO_F32LSB;
}

PcmFormat MakePcmFormat(uint32_t sampleType, uint32_t channels, uint32_t sampleRate) {
    PcmFormat f;
    f.sampleType = sampleType;
    // Stays for a type without a row, matching the width of SdlFormatOf's float fallback.
    f.bitsPerSample = 32;
    for (const Row& r : kRows)
        if (r.sampleType == sampleType) f.bitsPerSample = r.bits;
    f.channels = channels;
    f.sampleRate = sampleRate;
    return f;
}

// For example "44100 Hz, 2 ch, s16".
std::string FormatText(const PcmFormat& f) {
    return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channels) + " ch, " +
           SampleTypeName(f.sampleType);
}

}  // namespace Kestro::Play
