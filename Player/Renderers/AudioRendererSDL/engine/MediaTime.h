#pragma once
// Media times in signed 64-bit microseconds: the longest one, and a sum that
// saturates instead of wrapping.
#include <cstdint>
#include <limits>

namespace Kestro::Player {

// Beyond any real stream (285 000 years); longer durations are held here.
constexpr int64_t kLongestMicros = 9000000000000000000;

// a + b, held at the int64 range's ends instead of wrapping.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

}  // namespace Kestro::Player
