#pragma once
// Puts the channels of one layout at their places in a larger one that
// holds them all, the others silent: sample for sample, so every format
// stays bit-exact (and unsigned 8-bit silence is 0x80). One thread at a time.
#include <cstdint>
#include <vector>

namespace Kestro::Play {

class ChannelPlacement {
public:
    // Places nothing.
    ChannelPlacement() = default;
    // Frames of the channels of `from` (FFmpeg's channel masks, bit order)
    // become frames of the channels of `to`, which must hold them all.
    ChannelPlacement(uint64_t from, uint64_t to, uint32_t bytesPerSample, uint8_t silence);

    bool Empty() const { return slots.empty(); }
    // For each channel of `from`, its index among the channels of `to`.
    const std::vector<int>& Slots() const { return slots; }

    // Appends the whole frames of `in` to `out`, placed.
    void Spread(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const;

private:
    std::vector<int> slots;
    int outputChannels = 0;
    uint32_t bytesPerSample = 0;
    uint8_t silence = 0;
};

}  // namespace Kestro::Play
