#pragma once
// Which sample frames of interleaved PCM are silence: every byte the silence
// byte or, for 32-bit floats that count a zero of either sign, every sample
// +0.0 or -0.0. --out looks at every frame of a stream twice (as it is
// decoded and in the device's recording): frames are compared as machine
// words, and a stretch of silence as whole words across its frames, never
// with a call per frame. Pure; safe on any thread.
#include <cstddef>
#include <cstdint>

namespace Kestro::Play {

class SilentFrames {
public:
    // `block`: bytes per sample frame (with `eitherZero`, a multiple of 4 and
    // `silence` 0).
    SilentFrames(size_t block, uint8_t silence, bool eitherZero = false);

    bool Silent(const uint8_t* frame) const;
    // Of the `frames` sample frames at `bytes`, how many lead before the
    // first that is not silent / the first that is.
    size_t LeadingSilent(const uint8_t* bytes, size_t frames) const;
    size_t LeadingSound(const uint8_t* bytes, size_t frames) const;

private:
    size_t block;
    uint64_t pattern;  // the silence byte in each byte
    uint64_t mask;     // the bits that count: all, or all but each float's sign
};

}  // namespace Kestro::Play
