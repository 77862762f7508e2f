/*
 * Lays out the header fields in file order and appends the samples unchanged, so the format
 * arguments must describe the bytes passed in.
 */
#pragma once
// Writes WAV files for the end-to-end tests.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestro::Testing {

// A canonical 44-byte-header PCM WAV file.
inline void WriteWav(const std::string& path, const std::vector<uint8_t>& pcm, uint16_t channels,
                     uint32_t rate, uint16_t bits) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Shifting puts the low byte first, as RIFF requires, whatever the machine's byte order.
    auto u32 = [&](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        out.write(reinterpret_cast<const char*>(b), 2);
    };
    // Bytes per sample frame: 2 channels of 16 bits give 4, hence 176400 bytes per second at 44100
    // Hz.
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    out.write("RIFF", 4);
    // Excludes the 8 bytes of tag and size: 44 - 8 = 36.
    u32(static_cast<uint32_t>(36 + pcm.size()));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    out.write("data", 4);
    u32(static_cast<uint32_t>(pcm.size()));
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    // Stream failure is sticky, so a failed open also shows here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace Kestro::Testing
