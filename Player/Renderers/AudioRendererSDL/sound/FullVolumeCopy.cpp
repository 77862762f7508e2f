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
#endif

FullVolumeCopy::Path ChooseBest() {
    if (FullVolumeCopy::Runs(FullVolumeCopy::Path::kAvx512)) return FullVolumeCopy::Path::kAvx512;
    if (FullVolumeCopy::Runs(FullVolumeCopy::Path::kAvx2)) return FullVolumeCopy::Path::kAvx2;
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
            return __builtin_cpu_supports("avx2");
        case Path::kAvx512:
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
#endif
            default:
                FloatsPortable(out, in, samples);
                break;
        }
    }
    if (bytes != whole) std::memset(out + whole, silence, bytes - whole);
}

}  // namespace Kestro::Player
