/*
 * Makes samples by hashing their index, so equal arguments give equal bytes, and judges device
 * output through RecordingCheck unless it is all silence.
 */
#include "tests/fuzz/FuzzOracle.h"

#include <algorithm>

#include "tests/support/RecordingCheck.h"

namespace Kestro::Testing::Fuzz {

std::vector<uint8_t> HashedPattern(const StreamFormat& f, uint64_t first, uint32_t count) {
    const size_t width = f.bitsPerSample / 8;
    std::vector<uint8_t> bytes(size_t{count} * width * f.channels);
    for (size_t i = 0; i < bytes.size() / width; ++i) {
        // The index counts single samples, not sample frames, so channels differ too. MakeFrame
        // starts at seed << 24 and makes at most 2^20 bytes, so seeds 1 and 2 use separate index
        // ranges.
        uint64_t z = (first + i) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
        z ^= z >> 29;
        // The pattern writer keeps each value within what the mix passes.
        WritePatternSample(f, z >> 8, &bytes[i * width]);
    }
    return bytes;
}

bool StreamInOrder(const std::vector<uint8_t>& output, const std::vector<uint8_t>& stream,
                   const StreamFormat& format, bool lossy, std::string& why) {
    const uint8_t silence = format.SilenceByte();
    // Empty output passes here too, and silence passes even when not lossy and the stream holds
    // bytes.
    if (std::all_of(output.begin(), output.end(), [silence](uint8_t b) { return b == silence; })) return true;
    const RecordingCheck r =
        lossy ? RecordingCheck::Lossy(output, stream, format) : RecordingCheck::Whole(output, stream, format);
    if (r.Faultless()) return true;
    // Written only on failure; a pass leaves the caller's string untouched.
    why = r.Describe();
    return false;
}

}  // namespace Kestro::Testing::Fuzz
