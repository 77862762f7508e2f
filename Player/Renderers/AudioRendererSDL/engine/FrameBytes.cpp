/*
 * Turns a host frame's data pointer and format into an address and byte length, giving the empty
 * result when either cannot be used.
 */
#include "Player/Renderers/AudioRendererSDL/engine/FrameBytes.h"

#include <climits>

namespace Kestro::Player {

FrameBytes FrameBytes::Of(IAudioFrame& frame) {
    uint8_t** const address = frame.GetData();
    const uint8_t* const data = address != nullptr ? *address : nullptr;
    if (data == nullptr) return {};
    AudioFormatInfo info{};
    frame.GetFormat(info);
    if (info.sampleFormat == nullptr || info.channelLayout == nullptr) return {};
    const uint64_t count = frame.GetSampleCount();
    // 1 000 samples of 16 bits in 2 channels: 1 000 x 2 x 2 = 4 000 bytes.
    const uint64_t bytes = count * (info.sampleFormat->bitsPerSample / 8) * info.channelLayout->channelCount;
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return {};
    return {data, static_cast<uint32_t>(bytes)};
}

}  // namespace Kestro::Player
