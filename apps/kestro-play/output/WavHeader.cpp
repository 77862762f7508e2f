#include "output/WavHeader.h"

namespace Kestro::Play {
namespace {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr uint32_t kDs64Bytes = 28;  // the body of ds64 (and of the JUNK chunk it replaces)

// Speaker positions in FFmpeg's default order for each channel count.
uint32_t DefaultMask(uint32_t channels) {
    static const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels <= 8 ? masks[channels] : 0;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
    Put32(v, static_cast<uint32_t>(x));
    Put32(v, static_cast<uint32_t>(x >> 32));
}
// Byte by byte: GCC 12 at -O3 misreads a range insert into a small vector
// as an overflow (-Wstringop-overflow).
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(tag[i]));
}

std::vector<uint8_t> FormatChunk(const PcmFormat& format, uint64_t channelMask, bool isFloat,
                                 bool extensible) {
    const uint32_t block = format.BlockAlign();
    std::vector<uint8_t> fmt;
    Put16(fmt, extensible ? kWaveFormatExtensible : (isFloat ? kWaveFormatFloat : kWaveFormatPcm));
    Put16(fmt, format.channels);
    Put32(fmt, format.sampleRate);
    Put32(fmt, format.sampleRate * block);
    Put16(fmt, block);
    Put16(fmt, format.bitsPerSample);
    if (extensible) {
        Put16(fmt, 22);
        Put16(fmt, format.bitsPerSample);  // valid bits
        Put32(fmt, static_cast<uint32_t>(channelMask));
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the format tag in the GUID's first field.
        Put32(fmt, isFloat ? kWaveFormatFloat : kWaveFormatPcm);
        static const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (uint8_t b : tail) fmt.push_back(b);
    } else if (isFloat) {
        Put16(fmt, 0);  // cbSize: formats other than PCM carry one
    }
    return fmt;
}

}  // namespace

std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t channelMask,
                               std::optional<uint64_t> dataBytes, WavLayout layout) {
    const bool isFloat = format.sampleType == Player::kSampleTypeF32;
    const bool extensible = format.channels > 2 || (!isFloat && format.bitsPerSample > 16);
    if (channelMask == 0 || static_cast<uint32_t>(__builtin_popcountll(channelMask)) != format.channels)
        channelMask = DefaultMask(format.channels);
    const std::vector<uint8_t> fmt = FormatChunk(format, channelMask, isFloat, extensible);

    const uint64_t bytes = dataBytes.value_or(0);
    const bool rf64 = layout == WavLayout::Rf64;
    const bool roomFor64 = layout != WavLayout::Riff;
    // 32-bit sizes only where they hold the truth.
    const bool known = dataBytes && !rf64 && bytes <= kMaxWavDataBytes;
    const uint64_t frames = bytes / format.BlockAlign();
    const uint64_t riff =
        4 + (roomFor64 ? 8 + kDs64Bytes : 0) + 8 + fmt.size() + (isFloat ? 12 : 0) + 8 + bytes + (bytes & 1);
    std::vector<uint8_t> header;
    PutTag(header, rf64 ? "RF64" : "RIFF");
    Put32(header, known ? static_cast<uint32_t>(riff) : kUnknownSize);
    PutTag(header, "WAVE");
    if (roomFor64) {
        PutTag(header, rf64 ? "ds64" : "JUNK");
        Put32(header, kDs64Bytes);
        // RIFF size, data size, sample count, then an empty table of other sizes.
        Put64(header, rf64 ? riff : 0);
        Put64(header, rf64 ? bytes : 0);
        Put64(header, rf64 ? frames : 0);
        Put32(header, 0);
    }
    PutTag(header, "fmt ");
    Put32(header, static_cast<uint32_t>(fmt.size()));
    header.insert(header.end(), fmt.begin(), fmt.end());
    if (isFloat) {
        // Non-PCM data needs its length in sample frames.
        PutTag(header, "fact");
        Put32(header, 4);
        Put32(header, known ? static_cast<uint32_t>(frames) : kUnknownSize);
    }
    PutTag(header, "data");
    Put32(header, known ? static_cast<uint32_t>(bytes) : kUnknownSize);
    return header;
}

}  // namespace Kestro::Play
