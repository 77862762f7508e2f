#pragma once
// The samples a host frame brings: the address and byte length of its data,
// or none (no data, no readable format, or more bytes than the ring's 32-bit
// offsets and the carry-over's lengths hold). A frame's byte length is its
// sample count x (bits per sample / 8) x its channel count.
#include <cstdint>

#include "runtime/IAudioFrame.h"

namespace Kestro::Player {

struct FrameBytes {
    const uint8_t* data = nullptr;
    uint32_t length = 0;  // 0 when the frame brings nothing to write

    static FrameBytes Of(IAudioFrame& frame);
};

}  // namespace Kestro::Player
