#pragma once
// Around kestro-play in tests: where the player is, inputs made with the
// ffmpeg tool, decoding with it, and comparing samples.
// Single-threaded use only.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/player/support/WavReader.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FileContents.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SlowFactor.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {

#ifndef KESTRO_PLAY_PATH
#error "KESTRO_PLAY_PATH must name the player under test"
#endif

inline std::string PlayerPath() {
    const char* override = std::getenv("KESTRO_PLAY");
    return override != nullptr && *override != '\0' ? override : KESTRO_PLAY_PATH;
}

// A tone per channel from FFmpeg's expression source, `seconds` long,
// encoded with `codecArgs` into `path`. `expression` replaces the tones.
inline bool Generate(TempDir& dir, const std::string& path, int channels, int rate, double seconds,
                     const std::vector<std::string>& codecArgs, std::string expression = "") {
    if (expression.empty()) {
        for (int c = 0; c < channels; ++c) {
            // Distinct tones with a slow swell, so channels and frames differ.
            if (c > 0) expression += "|";
            expression += "0.45*sin(" + std::to_string(220 + 110 * c) + "*2*PI*t)*(0.6+0.4*sin(3*t+" +
                          std::to_string(c) + "))";
        }
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-v",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + duration};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(path);
    return RunProgram(dir, args).Exited(0);
}

// The whole file decoded by the ffmpeg tool into raw samples of `format`
// (u8, s16le, s32le, f32le).
inline std::optional<std::vector<uint8_t>> DecodeWithFfmpeg(TempDir& dir, const std::string& path,
                                                            const std::string& format) {
    static int serial = 0;
    const std::string raw = dir.File("decoded" + std::to_string(++serial) + ".raw");
    if (!RunProgram(dir, {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", format, raw})
             .Exited(0))
        return std::nullopt;
    return ReadFile(raw);
}

// Equal sample for sample. 32-bit float compares bits, except that -0.0 and
// +0.0 count as equal: the device mixes onto silence, and x + 0.0 is +0.0
// for x = -0.0, so a rendering cannot hold a negative zero.
inline bool SamplesEqual(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool isFloat,
                         size_t* firstDifference = nullptr) {
    const size_t n = std::min(a.size(), b.size());
    auto differs = [&](size_t i) {
        if (!isFloat) return a[i] != b[i];
        const size_t s = i & ~size_t{3};
        if (s + 4 > n) return a[i] != b[i];
        uint32_t x = 0;
        uint32_t y = 0;
        std::memcpy(&x, a.data() + s, 4);
        std::memcpy(&y, b.data() + s, 4);
        if (((x | y) & 0x7FFFFFFFu) == 0) return false;  // both are zeros, of either sign
        return x != y;
    };
    for (size_t i = 0; i < n; ++i) {
        if (differs(i)) {
            if (firstDifference != nullptr) *firstDifference = i;
            return false;
        }
    }
    if (a.size() != b.size()) {
        if (firstDifference != nullptr) *firstDifference = n;
        return false;
    }
    return true;
}

}  // namespace Kestro::Testing
