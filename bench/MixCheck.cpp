// mix-check: what SDL_MixAudio makes of a buffer mixed at full volume
// (SDL_MIX_MAXVOLUME) onto silence, against a plain copy (unsigned 8-bit,
// signed 16 and 32-bit) and against FullVolumeF32 (32-bit float). When they
// agree bit for bit, the callback may copy at full volume instead of clearing
// and mixing, and the device still receives exactly the same bytes.
//
//   mix-check        exits 0 when every value agrees, 1 otherwise
//
// Checked: every unsigned 8-bit and signed 16-bit value; the extremes and
// random values of signed 32-bit; for floats 4 million random bit patterns
// (seeded) and every exponent with the edge mantissas, both signs.
#include <SDL.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// SDL_MixAudio's float arithmetic at full volume onto +0.0: scaled by 128 and
// back (exact, unless x * 128 overflows), added to zero (-0.0 becomes +0.0),
// clamped to the largest finite floats (infinities become them); NaN passes.
float FullVolumeF32(float x) {
    float y = (x * 128.0f) * (1.0f / 128.0f) + 0.0f;
    return y > FLT_MAX ? FLT_MAX : (y < -FLT_MAX ? -FLT_MAX : y);
}

// Mixes `src` onto silence at full volume and returns the mismatches with `expected`.
size_t Mismatches(SDL_AudioFormat format, const std::vector<uint8_t>& src,
                  const std::vector<uint8_t>& expected, uint8_t silence) {
    std::vector<uint8_t> out(src.size(), silence);
    SDL_MixAudioFormat(out.data(), src.data(), format, static_cast<Uint32>(src.size()), SDL_MIX_MAXVOLUME);
    size_t bad = 0;
    for (size_t i = 0; i < out.size(); ++i) bad += out[i] != expected[i];
    return bad;
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

}  // namespace

int main() {
    std::mt19937 rng(20261222);
    size_t bad = 0;

    std::vector<uint8_t> u8(256);
    for (int v = 0; v < 256; ++v) u8[v] = static_cast<uint8_t>(v);
    const size_t badU8 = Mismatches(AUDIO_U8, u8, u8, 0x80);

    std::vector<int16_t> s16;
    for (int v = -32768; v < 32768; ++v) s16.push_back(static_cast<int16_t>(v));
    const size_t badS16 = Mismatches(AUDIO_S16LSB, Bytes(s16), Bytes(s16), 0);

    std::vector<int32_t> s32 = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    for (int i = 0; i < 1 << 20; ++i) s32.push_back(static_cast<int32_t>(rng()));
    const size_t badS32 = Mismatches(AUDIO_S32LSB, Bytes(s32), Bytes(s32), 0);

    std::vector<uint32_t> bits;
    for (int i = 0; i < 1 << 22; ++i) bits.push_back(rng());
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t m : {0u, 1u, 0x400000u, 0x7FFFFFu})
            for (uint32_t s : {0u, 1u}) bits.push_back(s << 31 | e << 23 | m);
    std::vector<float> f32(bits.size()), expected(bits.size());
    std::memcpy(f32.data(), bits.data(), bits.size() * 4);
    for (size_t i = 0; i < f32.size(); ++i) expected[i] = FullVolumeF32(f32[i]);
    const size_t badF32 = Mismatches(AUDIO_F32LSB, Bytes(f32), Bytes(expected), 0);

    bad = badU8 + badS16 + badS32 + badF32;
    std::printf(
        "mix-check: SDL_MixAudio at full volume onto silence vs copy: mismatching bytes u8 %zu, s16 %zu, "
        "s32 %zu, f32 (vs FullVolumeF32) %zu\n",
        badU8, badS16, badS32, badF32);
    return bad == 0 ? 0 : 1;
}
