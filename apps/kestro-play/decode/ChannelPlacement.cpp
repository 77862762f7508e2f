/*
 * Maps each source channel once to its index in the wider frame, then copies samples there over a
 * background of silence.
 */
#include "decode/ChannelPlacement.h"

#include <cstring>

namespace Kestro::Play {

ChannelPlacement::ChannelPlacement(uint64_t from, uint64_t to, uint32_t bytes, uint8_t silenceByte)
    : outputChannels(__builtin_popcountll(to)), bytesPerSample(bytes), silence(silenceByte) {
    for (uint64_t rest = from; rest != 0; rest &= rest - 1) {
        const uint64_t channel = rest & (~rest + 1);
        // The bits of `to` below this channel give its index: from 0x33 into 0x3F, the slots are
        // 0, 1, 4 and 5.
        slots.push_back(__builtin_popcountll(to & (channel - 1)));
    }
}

void ChannelPlacement::Spread(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
    const size_t inBlock = slots.size() * bytesPerSample;
    const size_t outBlock = static_cast<size_t>(outputChannels) * bytesPerSample;
    // With no slots, the division below would be by zero.
    if (inBlock == 0) return;
    const size_t frames = in.size() / inBlock;
    const size_t start = out.size();
    // Only the appended bytes get the silence value; what `out` already held stays.
    out.resize(start + frames * outBlock, silence);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* source = in.data() + f * inBlock;
        uint8_t* target = out.data() + start + f * outBlock;
        for (size_t c = 0; c < slots.size(); ++c)
            std::memcpy(target + static_cast<size_t>(slots[c]) * bytesPerSample, source + c * bytesPerSample,
                        bytesPerSample);
    }
}

}  // namespace Kestro::Play
