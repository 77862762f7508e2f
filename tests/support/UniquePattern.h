#pragma once
// A pattern of 16-bit stereo samples that is unique at every offset, for
// recordings whose start is not known (a sound server's monitor).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestro::Testing {

// 16-bit stereo samples from splitmix64: any 64 consecutive samples (1024
// bits) occur once in a file of a few seconds, so a search for them finds one
// place. No sample is 0, so no frame of the file can pass for silence.
inline std::vector<uint8_t> MakeUniquePattern(uint64_t seed, size_t frames) {
    std::vector<uint8_t> bytes(frames * 4);
    uint64_t state = seed;
    for (size_t i = 0; i < frames * 2; i += 4) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (size_t k = 0; k < 4 && i + k < frames * 2; ++k) {
            uint16_t s = static_cast<uint16_t>(z >> (16 * k));
            if (s == 0) s = 1;
            bytes[(i + k) * 2] = static_cast<uint8_t>(s & 0xFF);
            bytes[(i + k) * 2 + 1] = static_cast<uint8_t>(s >> 8);
        }
    }
    return bytes;
}

}  // namespace Kestro::Testing
