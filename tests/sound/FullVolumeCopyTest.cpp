// The callback's copy at full volume: every path this CPU runs gives the
// bytes SDL_MixAudio gives at SDL_MIX_MAXVOLUME onto silence, bit for bit,
// for every format, at every length (partial samples included) and from and
// to any alignment, and writes nothing past the bytes asked for. The float
// samples hold what a vectorised path could get wrong: signed zeros, NaNs of
// both kinds with payloads, denormals, infinities and the values around
// 2^121, where x * 128 overflows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "Player/Renderers/AudioRendererSDL/sound/FullVolumeCopy.h"

namespace {

using Kestro::Player::FullVolumeCopy;
using Path = FullVolumeCopy::Path;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// `in` copied as a run of floats long enough for every register width;
// the result of the run's first float, or 0xDEADBEEF if the run disagrees.
uint32_t CopiedFloat(Path path, uint32_t in) {
    constexpr size_t kRun = 64;
    std::vector<uint32_t> src(kRun, in);
    std::vector<uint32_t> out(kRun);
    FullVolumeCopy::CopyWith(path, reinterpret_cast<uint8_t*>(out.data()),
                             reinterpret_cast<const uint8_t*>(src.data()), kRun * 4, 4, true, 0);
    for (uint32_t word : out)
        if (word != out[0]) return 0xDEADBEEFu;
    return out[0];
}

// The float values whose bits change, and some that must not, on every path.
TEST(FullVolumeCopy, FloatsChangeOnlyAsSdlMixesThem) {
    struct Case {
        const char* name;
        uint32_t in;
        uint32_t out;
    };
    const Case cases[] = {
        {"-0 becomes +0", 0x80000000u, 0x00000000u},
        {"+0 stays", 0x00000000u, 0x00000000u},
        {"1 stays", Bits(1.0f), Bits(1.0f)},
        {"-1 stays", Bits(-1.0f), Bits(-1.0f)},
        {"smallest denormal stays", 0x00000001u, 0x00000001u},
        {"negative largest denormal stays", 0x807FFFFFu, 0x807FFFFFu},
        {"just under 2^121 stays", 0x7BFFFFFFu, 0x7BFFFFFFu},
        {"2^121 overflows into FLT_MAX", 0x7C000000u, Bits(FLT_MAX)},
        {"-2^121 overflows into -FLT_MAX", 0xFC000000u, Bits(-FLT_MAX)},
        {"FLT_MAX stays", Bits(FLT_MAX), Bits(FLT_MAX)},
        {"+inf becomes FLT_MAX", 0x7F800000u, Bits(FLT_MAX)},
        {"-inf becomes -FLT_MAX", 0xFF800000u, Bits(-FLT_MAX)},
        {"quiet NaN keeps its payload", 0x7FC12345u, 0x7FC12345u},
        {"negative quiet NaN keeps its payload", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"signalling NaN is quietened, payload kept", 0x7F800001u, 0x7FC00001u},
        {"negative signalling NaN is quietened", 0xFF812345u, 0xFFC12345u},
    };
    for (Path path : FullVolumeCopy::kPaths) {
        if (!FullVolumeCopy::Runs(path)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FullVolumeCopy::Name(path)) + ": " + c.name);
            EXPECT_EQ(CopiedFloat(path, c.in), c.out);
        }
    }
}

// Ring bytes of every kind a path could mishandle, in a seeded order.
std::vector<uint8_t> Samples(bool floats, size_t bytes, uint32_t seed) {
    static const uint32_t kSpecial[] = {
        0x80000000u, 0x00000000u, 0x00000001u, 0x807FFFFFu, 0x00400000u, 0x7BFFFFFFu, 0x7C000000u,
        0xFC000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC12345u, 0xFFFFFFFFu,
        0x7F800001u, 0xFF812345u, 0x3F800000u, 0xBF800000u, 0x3E99999Au, 0x80000001u,
    };
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t word = rng();
        // Half the floats special, the rest random bit patterns (every exponent).
        if (floats && (word & 1) != 0) word = kSpecial[(word >> 1) % (sizeof kSpecial / sizeof kSpecial[0])];
        std::memcpy(&data[i], &word, 4);
    }
    for (size_t i = bytes - bytes % 4; i < bytes; ++i) data[i] = static_cast<uint8_t>(rng());
    return data;
}

TEST(FullVolumeCopy, EveryPathGivesSdlsMixOntoSilenceForEveryFormatLengthAndAlignment) {
    struct Format {
        const char* name;
        SDL_AudioFormat sdlFormat;
        uint32_t sampleBytes;
        bool floats;
        uint8_t silence;
    };
    const Format formats[] = {
        {"u8", AUDIO_U8, 1, false, 0x80},
        {"s16", AUDIO_S16LSB, 2, false, 0},
        {"s32", AUDIO_S32LSB, 4, false, 0},
        {"f32", AUDIO_F32LSB, 4, true, 0},
    };
    // Around every register width (4, 8 and 16 floats), partial samples, and
    // whole device buffers (1024 frames of f32 stereo and x8).
    const uint32_t lengths[] = {0,  1,  2,  3,  4,  5,  7,  12,  15,  16,  17,  31,   32,    33,
                                60, 63, 64, 65, 67, 68, 70, 127, 128, 129, 255, 8192, 32768, 32771};
    const uint32_t offsets[][2] = {{0, 0}, {1, 0}, {0, 3}, {2, 1}, {3, 3}};  // into in, into out
    constexpr uint32_t kGuard = 64;                                          // bytes past out that stay
    constexpr uint8_t kUntouched = 0xA5;
    int pathsRun = 0;
    for (Path path : FullVolumeCopy::kPaths) {
        if (!FullVolumeCopy::Runs(path)) continue;
        ++pathsRun;
        for (const Format& f : formats) {
            for (uint32_t length : lengths) {
                for (const auto& offset : offsets) {
                    SCOPED_TRACE(std::string(FullVolumeCopy::Name(path)) + " " + f.name + " " +
                                 std::to_string(length) + " bytes, in +" + std::to_string(offset[0]) +
                                 ", out +" + std::to_string(offset[1]));
                    // Sized exactly, so that a read past the end shows under ASan.
                    const std::vector<uint8_t> in =
                        Samples(f.floats, offset[0] + length, length * 7 + offset[0]);
                    const uint8_t* const src = in.data() + offset[0];

                    std::vector<uint8_t> expected(length, f.silence);
                    SDL_MixAudioFormat(expected.data(), src, f.sdlFormat, length, SDL_MIX_MAXVOLUME);

                    std::vector<uint8_t> out(offset[1] + length + kGuard, kUntouched);
                    FullVolumeCopy::CopyWith(path, out.data() + offset[1], src, length, f.sampleBytes,
                                             f.floats, f.silence);
                    const std::vector<uint8_t> got(out.begin() + offset[1], out.begin() + offset[1] + length);
                    EXPECT_EQ(got, expected);
                    for (uint32_t i = 0; i < offset[1]; ++i) EXPECT_EQ(out[i], kUntouched) << "before, " << i;
                    for (uint32_t i = 0; i < kGuard; ++i)
                        EXPECT_EQ(out[offset[1] + length + i], kUntouched) << "after, " << i;
                }
            }
        }
    }
    EXPECT_GE(pathsRun, 1);
}

// The bit paths copy whole blocks of floats as they are, and compute a block
// only when one of its floats changes: one such float in any lane of any
// register of a block, or in the rest after the last block, among floats that
// pass (zeros, denormals, the largest that pass), must still change.
TEST(FullVolumeCopy, AFloatThatChangesAmongOnesThatPassChangesWhereverItLies) {
    const uint32_t changing[] = {
        0x80000000u,  // -0
        0x7C000000u,  // 2^121
        0xFC000000u,  // -2^121
        0x7F7FFFFFu,  // FLT_MAX passes, but shares the exponent of the next
        0x7F800000u,  // +inf
        0xFF800000u,  // -inf
        0x7F800001u,  // signalling NaN
        0xFFC00001u,  // negative quiet NaN
    };
    const uint32_t passing[] = {0x00000000u, 0x00000001u, 0x807FFFFFu, 0x7BFFFFFFu,
                                0xFBFFFFFFu, 0x80000001u, 0x3F800000u, 0xBE99999Au};
    // Two blocks of the widest path (64 floats) and a rest under one register.
    constexpr size_t kRun = 2 * 64 + 13;
    for (Path path : FullVolumeCopy::kPaths) {
        if (!FullVolumeCopy::Runs(path)) continue;
        for (uint32_t word : changing) {
            for (size_t at = 0; at < kRun; ++at) {
                SCOPED_TRACE(std::string(FullVolumeCopy::Name(path)) + ": " + std::to_string(word) + " at " +
                             std::to_string(at));
                std::vector<uint32_t> in(kRun);
                for (size_t i = 0; i < kRun; ++i) in[i] = passing[i % (sizeof passing / sizeof passing[0])];
                in[at] = word;
                const auto* const src = reinterpret_cast<const uint8_t*>(in.data());
                std::vector<uint32_t> expected(kRun, 0);
                SDL_MixAudioFormat(reinterpret_cast<uint8_t*>(expected.data()), src, AUDIO_F32LSB, kRun * 4,
                                   SDL_MIX_MAXVOLUME);
                std::vector<uint32_t> out(kRun, 0xA5A5A5A5u);
                FullVolumeCopy::CopyWith(path, reinterpret_cast<uint8_t*>(out.data()), src, kRun * 4, 4, true,
                                         0);
                ASSERT_EQ(out, expected);
            }
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The thread's floating-point mode (MXCSR) for one scope, restored after it.
class FloatModeScope {
public:
    explicit FloatModeScope(unsigned bits) : saved(_mm_getcsr()) { _mm_setcsr((saved & ~kModeBits) | bits); }
    ~FloatModeScope() { _mm_setcsr(saved); }
    FloatModeScope(const FloatModeScope&) = delete;
    FloatModeScope& operator=(const FloatModeScope&) = delete;

    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kRoundDown = 0x2000;
    static constexpr unsigned kRoundUp = 0x4000;
    static constexpr unsigned kRoundTowardZero = 0x6000;

private:
    static constexpr unsigned kModeBits = kFlushToZero | kDenormalsAreZero | kRoundTowardZero;
    const unsigned saved;
};

// A host may run SDL's audio thread with denormals flushed or read as zero,
// or in another rounding mode: SDL's mix then gives other bits for some
// floats (denormals become +0, -0 stays under rounding down, overflows round
// to FLT_MAX / 128 toward zero), and every path must give those too. Floats
// that pass in the default mode, denormals among them, with a few that change.
TEST(FullVolumeCopy, EveryPathMixesAsSdlInTheThreadsDenormalAndRoundingMode) {
    struct Mode {
        const char* name;
        unsigned bits;
    };
    const Mode modes[] = {
        {"default", 0},
        {"flush to zero", FloatModeScope::kFlushToZero},
        {"denormals are zero", FloatModeScope::kDenormalsAreZero},
        {"both", FloatModeScope::kFlushToZero | FloatModeScope::kDenormalsAreZero},
        {"round down", FloatModeScope::kRoundDown},
        {"round up", FloatModeScope::kRoundUp},
        {"round toward zero", FloatModeScope::kRoundTowardZero},
    };
    constexpr size_t kFloats = 4096 + 7;
    std::mt19937 rng(20270101);
    std::vector<uint32_t> in(kFloats);
    for (uint32_t& word : in) {
        const uint32_t r = rng();
        if (r % 97 == 0)
            word = (r & 0x80000000u) | 0x7C000000u | (r >> 8 & 0x03FFFFFFu);  // |x| >= 2^121, inf, NaN
        else if (r % 89 == 0)
            word = 0x80000000u;  // -0
        else if (r % 4 == 0)
            word = r & 0x807FFFFFu;  // a denormal or a zero
        else
            word = r & 0xBFFFFFFFu;  // finite, under 2 in magnitude
    }
    const auto* const src = reinterpret_cast<const uint8_t*>(in.data());
    for (const Mode& mode : modes) {
        FloatModeScope scope(mode.bits);
        std::vector<uint32_t> expected(kFloats, 0);
        SDL_MixAudioFormat(reinterpret_cast<uint8_t*>(expected.data()), src, AUDIO_F32LSB, kFloats * 4,
                           SDL_MIX_MAXVOLUME);
        for (Path path : FullVolumeCopy::kPaths) {
            if (!FullVolumeCopy::Runs(path)) continue;
            SCOPED_TRACE(std::string(FullVolumeCopy::Name(path)) + ", " + mode.name);
            std::vector<uint32_t> out(kFloats);
            FullVolumeCopy::CopyWith(path, reinterpret_cast<uint8_t*>(out.data()), src, kFloats * 4, 4, true,
                                     0);
            EXPECT_EQ(out, expected);
        }
    }
}
#endif

TEST(FullVolumeCopy, TheBestPathRunsHereAndCopiesBitsWhereTheCpuHasAvx2) {
    EXPECT_TRUE(FullVolumeCopy::Runs(FullVolumeCopy::Best()));
    EXPECT_TRUE(FullVolumeCopy::Runs(Path::kPortable));
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512f")) {
        EXPECT_EQ(FullVolumeCopy::Best(), Path::kAvx512Bits);
    } else if (__builtin_cpu_supports("avx2")) {
        EXPECT_EQ(FullVolumeCopy::Best(), Path::kAvx2Bits);
    }
#endif
}

}  // namespace
