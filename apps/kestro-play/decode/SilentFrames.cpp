#include "decode/SilentFrames.h"

#include <cstring>

namespace Kestro::Play {
namespace {

uint64_t Load64(const uint8_t* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

uint32_t Load32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Each float's sign bit is the top bit of its last byte (little-endian).
constexpr uint64_t kButSigns = 0x7FFFFFFF7FFFFFFFull;

}  // namespace

SilentFrames::SilentFrames(size_t b, uint8_t silence, bool eitherZero)
    : block(b), pattern(0x0101010101010101ull * silence), mask(eitherZero ? kButSigns : ~uint64_t{0}) {}

bool SilentFrames::Silent(const uint8_t* frame) const {
    size_t i = 0;
    for (; i + 8 <= block; i += 8)
        if ((Load64(frame + i) & mask) != pattern) return false;
    if (i + 4 <= block) {
        if ((Load32(frame + i) & static_cast<uint32_t>(mask)) != static_cast<uint32_t>(pattern)) return false;
        i += 4;
    }
    // (A float frame has no bytes left here: its block is a multiple of 4.)
    for (; i < block; ++i)
        if (frame[i] != static_cast<uint8_t>(pattern)) return false;
    return true;
}

size_t SilentFrames::LeadingSilent(const uint8_t* bytes, size_t frames) const {
    // Whole words first, four at a time, from the first frame's start (so a
    // float's sign bit is where the mask has it): the frames wholly before
    // the first word that differs are silent.
    const size_t n = frames * block;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint64_t differs = ((Load64(bytes + i) ^ pattern) | (Load64(bytes + i + 8) ^ pattern) |
                                  (Load64(bytes + i + 16) ^ pattern) | (Load64(bytes + i + 24) ^ pattern)) &
                                 mask;
        if (differs != 0) break;
    }
    size_t f = i / block;
    while (f < frames && Silent(bytes + f * block)) ++f;
    return f;
}

size_t SilentFrames::LeadingSound(const uint8_t* bytes, size_t frames) const {
    // A sounding frame's first byte is rarely the silence byte (a float's
    // first byte holds no sign): most frames are told by it alone.
    const uint8_t silence = static_cast<uint8_t>(pattern);
    size_t f = 0;
    for (const uint8_t* frame = bytes; f < frames; ++f, frame += block)
        if (frame[0] == silence && Silent(frame)) break;
    return f;
}

}  // namespace Kestro::Play
