#pragma once
// The format of a test stream, and the checkable sample pattern every fake
// source hands out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundFormat.h"
#include "runtime/IAudioFrame.h"

namespace Kestro::Testing {

struct StreamFormat {
    uint32_t sampleType = Player::kSampleTypeS16;
    uint32_t bitsPerSample = 16;
    uint8_t channels = 2;
    uint32_t sampleRate = 44100;

    size_t BytesPerSample() const { return bitsPerSample / 8; }
    size_t BytesPerFrame() const { return BytesPerSample() * channels; }
    size_t BytesPerSecond() const { return BytesPerFrame() * sampleRate; }
    // The byte the device plays for silence.
    uint8_t SilenceByte() const {
        const Player::SampleFormatRow* const row = Player::FindSampleFormat(sampleType);
        return row != nullptr ? row->silenceByte : 0x00;
    }
    std::string Name() const {
        const Player::SampleFormatRow* const row = Player::FindSampleFormat(sampleType);
        return std::string(row != nullptr ? row->name : "bad") + "x" + std::to_string(channels) + "@" +
               std::to_string(sampleRate);
    }
};

// The format as the renderer hands it to the sound library.
inline Player::SoundFormat ToSoundFormat(const StreamFormat& f) {
    Player::SoundFormat out{};
    out.sampleType = f.sampleType;
    out.channels = f.channels;
    out.sampleRate = f.sampleRate;
    out.bitsPerSample = static_cast<uint16_t>(f.bitsPerSample);
    out.blockAlign = static_cast<uint16_t>(f.BytesPerFrame());
    out.bytesPerSecond = static_cast<uint32_t>(f.BytesPerSecond());
    return out;
}

// The duration of `sampleFrames` at `rate`, to the nearest microsecond
// (halves upward): where the renderer's clock stands once a stream of that
// length has been played.
inline int64_t RoundedMicrosOf(uint64_t sampleFrames, uint32_t rate) {
    return static_cast<int64_t>((sampleFrames * 2000000 + rate) / (uint64_t{rate} * 2));
}
// The same, rounded down: a time the clock has surely reached by then.
inline int64_t FlooredMicrosOf(uint64_t sampleFrames, uint32_t rate) {
    return static_cast<int64_t>(sampleFrames * 1000000 / rate);
}

inline StreamFormat U8(uint8_t channels, uint32_t rate) { return {Player::kSampleTypeU8, 8, channels, rate}; }
inline StreamFormat S16(uint8_t channels, uint32_t rate) {
    return {Player::kSampleTypeS16, 16, channels, rate};
}
inline StreamFormat S32(uint8_t channels, uint32_t rate) {
    return {Player::kSampleTypeS32, 32, channels, rate};
}
inline StreamFormat F32(uint8_t channels, uint32_t rate) {
    return {Player::kSampleTypeF32, 32, channels, rate};
}

// Sample number `index` of the pattern (counted over all channels from the
// stream's first sample), written at `out` in the stream's format. The values
// follow a counter, never equal silence, and stay where the device's mixer
// passes them through unchanged at full volume (floats inside [-1, 1]). A lost,
// repeated or reordered sample shows at once.
inline void WritePatternSample(const StreamFormat& format, uint64_t index, uint8_t* out) {
    switch (format.sampleType) {
        case Player::kSampleTypeU8: {
            // 255 values, skipping the silence value 0x80.
            uint8_t v = static_cast<uint8_t>(index % 255);
            out[0] = v >= 0x80 ? static_cast<uint8_t>(v + 1) : v;
            break;
        }
        case Player::kSampleTypeS16: {
            const int16_t v = static_cast<int16_t>(static_cast<int32_t>(index % 65535) - 32767 + 1);
            const int16_t s = v == 0 ? int16_t{32767} : v;
            std::memcpy(out, &s, 2);
            break;
        }
        case Player::kSampleTypeS32: {
            const uint32_t u = static_cast<uint32_t>(index * 2654435761u) | 1u;  // odd: never 0
            std::memcpy(out, &u, 4);
            break;
        }
        default: {
            // Exact binary fractions in (-1, 1), never 0.
            const float f = (static_cast<float>(index % 65535) - 32767.0f) / 32768.0f;
            const float s = f == 0.0f ? 0.5f : f;
            std::memcpy(out, &s, 4);
            break;
        }
    }
}

// Bytes of `frames` sample frames of the pattern, from sample frame `firstFrame` on.
inline std::vector<uint8_t> MakePattern(const StreamFormat& format, uint64_t firstFrame, size_t frames) {
    std::vector<uint8_t> bytes(frames * format.BytesPerFrame());
    const size_t width = format.BytesPerSample();
    const uint64_t first = firstFrame * format.channels;
    for (size_t i = 0; i < frames * format.channels; ++i)
        WritePatternSample(format, first + i, &bytes[i * width]);
    return bytes;
}

}  // namespace Kestro::Testing
