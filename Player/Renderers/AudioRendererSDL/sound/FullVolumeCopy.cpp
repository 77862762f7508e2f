#include "Player/Renderers/AudioRendererSDL/sound/FullVolumeCopy.h"

#include <cfloat>
#include <cstddef>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KESTRO_FULL_VOLUME_X86 1
#include <immintrin.h>
#else
#define KESTRO_FULL_VOLUME_X86 0
#endif

namespace Kestro::Player {
namespace {

// The portable loop, counted by sample so that the compiler vectorises it.
void FloatsPortable(uint8_t* out, const uint8_t* in, size_t samples) noexcept {
    for (size_t i = 0; i < samples; ++i) {
        float x;
        std::memcpy(&x, in + i * 4, sizeof x);
        float y = (x * 128.0f) * (1.0f / 128.0f) + 0.0f;
        y = y > FLT_MAX ? FLT_MAX : (y < -FLT_MAX ? -FLT_MAX : y);
        std::memcpy(out + i * 4, &y, sizeof y);
    }
}

#if KESTRO_FULL_VOLUME_X86
// The same operations, a register at a time. min(FLT_MAX, y) is
// "FLT_MAX < y ? FLT_MAX : y" and max(-FLT_MAX, y) "-FLT_MAX > y ? -FLT_MAX :
// y": a NaN y compares false and passes, as in the portable loop. Everything
// stays in registers: 64-bit Windows keeps its stack only 16-byte aligned,
// which wider spills would need more of. The rest (under a register) goes
// through the portable loop.
__attribute__((target("avx2"))) void FloatsAvx2(uint8_t* out, const uint8_t* in, size_t samples) noexcept {
    const __m256 up = _mm256_set1_ps(128.0f);
    const __m256 down = _mm256_set1_ps(1.0f / 128.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 high = _mm256_set1_ps(FLT_MAX);
    const __m256 low = _mm256_set1_ps(-FLT_MAX);
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(in + i * 4));
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(x, up), down), zero);
        _mm256_storeu_ps(reinterpret_cast<float*>(out + i * 4), _mm256_max_ps(low, _mm256_min_ps(high, y)));
    }
    FloatsPortable(out + i * 4, in + i * 4, samples - i);
}

__attribute__((target("avx512f"))) void FloatsAvx512(uint8_t* out, const uint8_t* in,
                                                     size_t samples) noexcept {
    const __m512 up = _mm512_set1_ps(128.0f);
    const __m512 down = _mm512_set1_ps(1.0f / 128.0f);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 high = _mm512_set1_ps(FLT_MAX);
    const __m512 low = _mm512_set1_ps(-FLT_MAX);
    // Masked forms with every lane on: the unmasked ones trip GCC 12's
    // maybe-uninitialized warning on their undefined pass-through operand.
    constexpr __mmask16 kAll = 0xFFFF;
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m512 x = _mm512_loadu_ps(in + i * 4);
        const __m512 y = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(x, up), down), zero);
        _mm512_storeu_ps(out + i * 4, _mm512_maskz_max_ps(kAll, low, _mm512_maskz_min_ps(kAll, high, y)));
    }
    FloatsPortable(out + i * 4, in + i * 4, samples - i);
}

// Most floats come out of SDL's mix as they went in: for a finite x of
// magnitude under 2^121 that is not -0, x * 128 and then * (1 / 128) only
// move the exponent and are exact (no overflow; a denormal stays exact unless
// the thread flushes denormals), + 0 keeps x, and the clamp lets it pass. That
// holds in every rounding mode, as no step rounds. The bit paths copy such
// floats as they are and send any block holding another (-0, |x| >= 2^121,
// infinities, NaNs) through the float arithmetic of the same width, which
// gives those SDL's result. As 32-bit integers, -0 is the smallest (INT32_MIN)
// and the others are those whose bits shifted left by one (the sign dropped)
// are 0xF8000000 or more: a block needs two running extremes to tell.
//
// A thread that flushes denormals to zero (MXCSR's FTZ) or reads them as zero
// (DAZ) makes denormals come out as +0: there the bit paths run the float
// arithmetic throughout.
bool FlushesDenormals() noexcept {
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    return (_mm_getcsr() & (kFlushToZero | kDenormalsAreZero)) != 0;
}

constexpr uint32_t kLeastWideOnes = 0xF8000000u;  // bits << 1 of 2^121

// 32 floats (4 registers) a block.
__attribute__((target("avx2"))) void BitsAvx2(uint8_t* out, const uint8_t* in, size_t samples) noexcept {
    constexpr size_t kBlock = 32;
    if (FlushesDenormals()) {
        FloatsAvx2(out, in, samples);
        return;
    }
    const __m256i smallest = _mm256_set1_epi32(INT32_MIN);
    // AVX2 compares signed only: t >= kLeastWideOnes unsigned is
    // (t ^ 2^31) > (kLeastWideOnes ^ 2^31) - 1 signed.
    const __m256i wideSigned = _mm256_set1_epi32(static_cast<int32_t>((kLeastWideOnes ^ 0x80000000u) - 1));
    size_t i = 0;
    for (; i + kBlock <= samples; i += kBlock) {
        const uint8_t* const from = in + i * 4;
        uint8_t* const to = out + i * 4;
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
        const __m256i least = _mm256_min_epi32(_mm256_min_epi32(b0, b1), _mm256_min_epi32(b2, b3));
        const __m256i most =
            _mm256_max_epu32(_mm256_max_epu32(_mm256_add_epi32(b0, b0), _mm256_add_epi32(b1, b1)),
                             _mm256_max_epu32(_mm256_add_epi32(b2, b2), _mm256_add_epi32(b3, b3)));
        const __m256i changes =
            _mm256_or_si256(_mm256_cmpeq_epi32(least, smallest),
                            _mm256_cmpgt_epi32(_mm256_xor_si256(most, smallest), wideSigned));
        if (!_mm256_testz_si256(changes, changes)) {
            FloatsAvx2(to, from, kBlock);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), b0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), b2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 96), b3);
    }
    FloatsAvx2(out + i * 4, in + i * 4, samples - i);
}

// 64 floats (4 registers) a block.
__attribute__((target("avx512f"))) void BitsAvx512(uint8_t* out, const uint8_t* in, size_t samples) noexcept {
    constexpr size_t kBlock = 64;
    if (FlushesDenormals()) {
        FloatsAvx512(out, in, samples);
        return;
    }
    const __m512i smallest = _mm512_set1_epi32(INT32_MIN);
    const __m512i wide = _mm512_set1_epi32(static_cast<int32_t>(kLeastWideOnes));
    constexpr __mmask16 kAll = 0xFFFF;  // as in FloatsAvx512
    size_t i = 0;
    for (; i + kBlock <= samples; i += kBlock) {
        const uint8_t* const from = in + i * 4;
        uint8_t* const to = out + i * 4;
        const __m512i b0 = _mm512_loadu_si512(from);
        const __m512i b1 = _mm512_loadu_si512(from + 64);
        const __m512i b2 = _mm512_loadu_si512(from + 128);
        const __m512i b3 = _mm512_loadu_si512(from + 192);
        const __m512i least = _mm512_maskz_min_epi32(kAll, _mm512_maskz_min_epi32(kAll, b0, b1),
                                                     _mm512_maskz_min_epi32(kAll, b2, b3));
        const __m512i most = _mm512_maskz_max_epu32(
            kAll, _mm512_maskz_max_epu32(kAll, _mm512_add_epi32(b0, b0), _mm512_add_epi32(b1, b1)),
            _mm512_maskz_max_epu32(kAll, _mm512_add_epi32(b2, b2), _mm512_add_epi32(b3, b3)));
        if ((_mm512_cmpeq_epi32_mask(least, smallest) | _mm512_cmpge_epu32_mask(most, wide)) != 0) {
            FloatsAvx512(to, from, kBlock);
            continue;
        }
        _mm512_storeu_si512(to, b0);
        _mm512_storeu_si512(to + 64, b1);
        _mm512_storeu_si512(to + 128, b2);
        _mm512_storeu_si512(to + 192, b3);
    }
    FloatsAvx512(out + i * 4, in + i * 4, samples - i);
}
#endif

FullVolumeCopy::Path ChooseBest() {
    if (FullVolumeCopy::Runs(FullVolumeCopy::Path::kAvx512Bits)) return FullVolumeCopy::Path::kAvx512Bits;
    if (FullVolumeCopy::Runs(FullVolumeCopy::Path::kAvx2Bits)) return FullVolumeCopy::Path::kAvx2Bits;
    return FullVolumeCopy::Path::kPortable;
}

}  // namespace

const char* FullVolumeCopy::Name(Path path) {
    switch (path) {
        case Path::kPortable:
            return "portable";
        case Path::kAvx2:
            return "avx2";
        case Path::kAvx512:
            return "avx512";
        case Path::kAvx2Bits:
            return "avx2bits";
        case Path::kAvx512Bits:
            return "avx512bits";
    }
    return "?";
}

bool FullVolumeCopy::Runs(Path path) {
#if KESTRO_FULL_VOLUME_X86
    // The CPU's features as the compiler's runtime reads them (also whether
    // the system saves the wide registers); no ifunc, which Windows lacks.
    __builtin_cpu_init();
    switch (path) {
        case Path::kPortable:
            return true;
        case Path::kAvx2:
        case Path::kAvx2Bits:
            return __builtin_cpu_supports("avx2");
        case Path::kAvx512:
        case Path::kAvx512Bits:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return path == Path::kPortable;
#endif
}

FullVolumeCopy::Path FullVolumeCopy::Best() {
    static const Path best = ChooseBest();
    return best;
}

void FullVolumeCopy::CopyWith(Path path, uint8_t* out, const uint8_t* in, uint32_t bytes,
                              uint32_t sampleBytes, bool floatSamples, uint8_t silence) noexcept {
    const uint32_t whole = bytes - bytes % sampleBytes;
    if (whole == 0) {
        // Nothing to copy (and memcpy wants real pointers even for 0 bytes).
    } else if (!floatSamples) {
        std::memcpy(out, in, whole);
    } else {
        const size_t samples = whole / 4;
        switch (path) {
#if KESTRO_FULL_VOLUME_X86
            case Path::kAvx2:
                FloatsAvx2(out, in, samples);
                break;
            case Path::kAvx512:
                FloatsAvx512(out, in, samples);
                break;
            case Path::kAvx2Bits:
                BitsAvx2(out, in, samples);
                break;
            case Path::kAvx512Bits:
                BitsAvx512(out, in, samples);
                break;
#endif
            default:
                FloatsPortable(out, in, samples);
                break;
        }
    }
    if (bytes != whole) std::memset(out + whole, silence, bytes - whole);
}

}  // namespace Kestro::Player
