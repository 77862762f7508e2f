#pragma once
// The stream format and the buffer request that the renderer gives the sound
// library. Both are lent for the CreateSoundBuffer call only.
#include <cstdint>

namespace Kestro::Player {

struct SoundFormat {
    uint32_t sampleType;      // sample type code (kSampleType* in runtime/IAudioFrame.h)
    uint16_t channels;        // interleaved channels in one sample frame
    uint32_t sampleRate;      // sample frames per second
    uint32_t bytesPerSecond;  // blockAlign x sampleRate
    uint16_t blockAlign;      // bytes in one sample frame: channels x bitsPerSample / 8
    uint16_t bitsPerSample;
};

struct SoundBufferDesc {
    uint32_t flags;        // the renderer sets 1; not read by the SDL buffer
    uint32_t bufferBytes;  // size of the ring in bytes
    SoundFormat* format;
};

}  // namespace Kestro::Player
