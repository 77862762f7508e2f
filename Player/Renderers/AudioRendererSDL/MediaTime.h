#pragma once
// Media times in signed 64-bit microseconds: conversions of the double sum of
// frame durations, and a sum that saturates instead of wrapping.
#include <cstdint>
#include <limits>

namespace Kestro::Player {

// Beyond any real stream (285 000 years); doubles past it are clamped here.
constexpr double kLongestMicros = 9.0e18;

// `micros` (not negative) to the nearest microsecond, halves upward.
inline int64_t RoundedMicros(double micros) {
    const double rounded = micros + 0.5;
    return rounded < kLongestMicros ? static_cast<int64_t>(rounded) : static_cast<int64_t>(kLongestMicros);
}

// `micros` (not negative) truncated toward zero.
inline int64_t TruncatedMicros(double micros) {
    return micros < kLongestMicros ? static_cast<int64_t>(micros) : static_cast<int64_t>(kLongestMicros);
}

// a + b, held at the int64 range's ends instead of wrapping.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

}  // namespace Kestro::Player
