/*
 * Translates between FFmpeg's sample formats, the plugin's type codes and SDL's formats. kPackings
 * links the first two in both directions, while widths, names and SDL formats come from the
 * plugin's table. ChooseOutputFormat picks a type and width for a source; the other functions
 * start from a type code already chosen.
 */
#include "decode/OutputFormat.h"

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"

namespace Kestro::Play {
namespace {

// The packed FFmpeg format that holds each of the plugin's sample formats;
// their widths, SDL names and silences are the plugin's own table's.
struct Packing {
    uint32_t typeCode;
    AVSampleFormat packed;
};

constexpr Packing kPackings[] = {
    {Player::kSampleTypeU8, AV_SAMPLE_FMT_U8},
    {Player::kSampleTypeS16, AV_SAMPLE_FMT_S16},
    {Player::kSampleTypeS32, AV_SAMPLE_FMT_S32},
    {Player::kSampleTypeF32, AV_SAMPLE_FMT_FLT},
};

// A type code missing from the table gets the f32 row, so callers need no null check; this relies
// on the table holding f32.
const Player::SampleFormatRow& RowOf(uint32_t sampleType) {
    const Player::SampleFormatRow* row = Player::FindSampleFormat(sampleType);
    return row != nullptr ? *row : *Player::FindSampleFormat(Player::kSampleTypeF32);
}

}  // namespace

bool ChooseOutputFormat(AVSampleFormat source, PcmFormat& out) {
    // The ones the library plays converted: 64-bit integers in 32 bits, doubles as floats.
    AVSampleFormat packed = av_get_packed_sample_fmt(source);
    if (packed == AV_SAMPLE_FMT_S64) packed = AV_SAMPLE_FMT_S32;
    if (packed == AV_SAMPLE_FMT_DBL) packed = AV_SAMPLE_FMT_FLT;
    // An S64P source has become S64 and then S32 by now, so it matches the third entry. Only type
    // and width are written, rate and channels stay the caller's, and without a match `out` is
    // untouched.
    for (const Packing& p : kPackings) {
        if (p.packed != packed) continue;
        out.sampleType = p.typeCode;
        out.bitsPerSample = RowOf(p.typeCode).bitsPerSample;
        return true;
    }
    return false;
}

AVSampleFormat PackedFormatOf(const PcmFormat& format) {
    for (const Packing& p : kPackings)
        if (p.typeCode == format.sampleType) return p.packed;
    return AV_SAMPLE_FMT_NONE;
}

const char* SampleTypeName(uint32_t sampleType) {
    const Player::SampleFormatRow* row = Player::FindSampleFormat(sampleType);
    // Unlike RowOf, this does not pass an unknown type off as f32.
    return row != nullptr ? row->name : "?";
}

uint16_t SdlFormatOf(uint32_t sampleType) { return RowOf(sampleType).sdlFormat; }

PcmFormat MakePcmFormat(uint32_t sampleType, uint32_t channels, uint32_t sampleRate) {
    PcmFormat f;
    f.sampleType = sampleType;
    f.bitsPerSample = RowOf(sampleType).bitsPerSample;
    f.channels = channels;
    f.sampleRate = sampleRate;
    return f;
}

std::string FormatText(const PcmFormat& f) {
    return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channels) + " ch, " +
           SampleTypeName(f.sampleType);
}

}  // namespace Kestro::Play
