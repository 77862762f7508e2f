#pragma once
// A decoded frame of interleaved PCM handed out by the host's frame source.
//
// Byte length = GetSampleCount() x (bitsPerSample / 8) x channelCount.
// Duration    = GetSampleCount() x 1 000 000 / GetSampleRate() microseconds.
// Example: 1024 sample frames of 16-bit stereo at 44 100 Hz are 4096 bytes
// and 23 219.95 us.
#include <cstddef>
#include <cstdint>

#include "runtime/IRefCountable.h"

namespace Kestro::Player {

// Sample type codes.
constexpr uint32_t kSampleTypeU8 = 0;   // unsigned 8-bit
constexpr uint32_t kSampleTypeS16 = 1;  // signed 16-bit, little-endian
constexpr uint32_t kSampleTypeS32 = 2;  // signed 32-bit, little-endian
constexpr uint32_t kSampleTypeF32 = 3;  // 32-bit float, little-endian

struct AudioSampleFormat {
    uint32_t sampleType;     // one of the codes above
    uint32_t bitsPerSample;  // 8, 16, 32, 32 for the four codes
};

struct AudioChannelLayout {
    uint32_t reserved;     // not read by the renderer
    uint8_t channelCount;  // interleaved channels in one sample frame
};

struct AudioFormatInfo {
    uint32_t sampleRate;  // sample frames per second, as GetSampleRate()
    uint32_t reserved;    // not read by the renderer
    AudioSampleFormat* sampleFormat;
    AudioChannelLayout* channelLayout;
};

static_assert(sizeof(AudioSampleFormat) == 8 && offsetof(AudioSampleFormat, sampleType) == 0 &&
              offsetof(AudioSampleFormat, bitsPerSample) == 4);
static_assert(offsetof(AudioChannelLayout, channelCount) == 4);
static_assert(sizeof(AudioFormatInfo) == 24 && offsetof(AudioFormatInfo, sampleRate) == 0 &&
              offsetof(AudioFormatInfo, sampleFormat) == 8 && offsetof(AudioFormatInfo, channelLayout) == 16);

class IAudioFrame : public virtual IRefCountable {
public:
    // Media time of the first sample in microseconds (not used by the renderer).
    virtual int64_t GetTimestamp() = 0;
    // Sample frames per second; never 0.
    virtual uint32_t GetSampleRate() = 0;
    // Sample frames in this frame; 0 is allowed.
    virtual uint32_t GetSampleCount() = 0;
    // Not used by the renderer.
    virtual uint32_t GetChannelCount() = 0;
    // Fills `info`; the records it points to stay valid while the frame is held.
    virtual bool GetFormat(AudioFormatInfo& info) = 0;
    // Address of the pointer to the samples; that pointer may be null (no samples).
    virtual uint8_t** GetData() = 0;

protected:
    ~IAudioFrame() override = default;
};

}  // namespace Kestro::Player
