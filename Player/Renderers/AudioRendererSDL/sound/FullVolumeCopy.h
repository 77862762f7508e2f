#pragma once
// What SDL_MixAudio makes of ring bytes at SDL_MIX_MAXVOLUME onto silence, at
// a fraction of its cost; the callback plays at full volume through this.
// Stateless and thread-safe: any thread, the audio thread included (it
// allocates nothing, takes no lock and never throws).
//
// For the integer formats that is the bytes themselves. For 32-bit float SDL
// computes (x * 128) * (1 / 128) + 0 in single precision and clamps to
// +-FLT_MAX: -0 becomes +0, infinities and values whose x * 128 overflows
// (|x| >= 2^121) become +-FLT_MAX, NaN passes (quietened, payload kept),
// denormals pass. Every path gives the same bits as the others, also under
// whatever rounding or flush-to-zero mode the thread runs in: the float paths
// do exactly those operations in that order, the bit paths copy only floats
// that none of them changes in that mode and do the operations on the rest.
// A partial sample at the end is left silent, as SDL leaves it.
//
//   FullVolumeCopy::Copy(out, in, 10, 4, true, 0)
//     -> out[0..8) = two floats as above, out[8..10) = 0 (a partial sample)
//
// The float loop comes in several forms, chosen once per process from the
// CPU's features: 8 or 16 floats at a time where AVX2 or AVX-512 is there,
// otherwise the portable loop (which the compiler vectorises for the base
// instruction set, 4 floats at a time). The bit forms (kAvx2Bits,
// kAvx512Bits) copy the floats that SDL's arithmetic leaves as they are, which
// is nearly all, as integers at the cost of a copy, and compute only blocks
// that hold the others; the callback runs the widest of them the CPU has.
#include <cstdint>

namespace Kestro::Player {

class FullVolumeCopy {
public:
    enum class Path : uint8_t { kPortable, kAvx2, kAvx512, kAvx2Bits, kAvx512Bits };
    static constexpr Path kPaths[] = {Path::kPortable, Path::kAvx2, Path::kAvx512, Path::kAvx2Bits,
                                      Path::kAvx512Bits};

    static const char* Name(Path path);
    // Built into this binary and run by this CPU. kPortable always.
    static bool Runs(Path path);
    // The fastest path that Runs; fixed for the process.
    static Path Best();

    // Writes `bytes` bytes to `out` from `bytes` bytes at `in`, as SDL_MixAudio
    // at full volume onto silence: samples of `sampleBytes` bytes (1, 2 or 4),
    // 32-bit floats when `floatSamples`, a partial sample at the end as
    // `silence`. `out` and `in` need no alignment and must not overlap.
    static void Copy(uint8_t* out, const uint8_t* in, uint32_t bytes, uint32_t sampleBytes, bool floatSamples,
                     uint8_t silence) noexcept {
        CopyWith(Best(), out, in, bytes, sampleBytes, floatSamples, silence);
    }
    // The same on a given path, which must Run (the tests compare the paths).
    static void CopyWith(Path path, uint8_t* out, const uint8_t* in, uint32_t bytes, uint32_t sampleBytes,
                         bool floatSamples, uint8_t silence) noexcept;
};

}  // namespace Kestro::Player
