#pragma once
// Writes WAV files for the end-to-end tests.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestro::Testing {

// A canonical 44-byte-header PCM WAV file; with a `channelMask` (speaker
// bits), a WAVE_FORMAT_EXTENSIBLE one that names the channels' positions.
inline void WriteWav(const std::string& path, const std::vector<uint8_t>& pcm, uint16_t channels,
                     uint32_t rate, uint16_t bits, uint32_t channelMask = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        out.write(reinterpret_cast<const char*>(b), 2);
    };
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t fmtSize = channelMask != 0 ? 40 : 16;
    out.write("RIFF", 4);
    u32(static_cast<uint32_t>(20 + fmtSize + pcm.size()));
    out.write("WAVEfmt ", 8);
    u32(fmtSize);
    u16(channelMask != 0 ? 0xfffe : 1);  // extensible, or PCM
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    if (channelMask != 0) {
        u16(22);    // the extension's size
        u16(bits);  // valid bits
        u32(channelMask);
        // The PCM sub-format GUID, 00000001-0000-0010-8000-00aa00389b71.
        const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        out.write(reinterpret_cast<const char*>(pcmGuid), 16);
    }
    out.write("data", 4);
    u32(static_cast<uint32_t>(pcm.size()));
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace Kestro::Testing
