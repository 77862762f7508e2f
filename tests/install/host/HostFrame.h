#pragma once
// One frame of 16-bit stereo PCM at 44 100 Hz, as the test hosts hand them
// to the renderer: a copy of the bytes given.
#include <cstdint>
#include <vector>

#include "runtime/IAudioFrame.h"
#include "runtime/RefCountImpl.h"

namespace KestroHost {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;

class HostFrame : public Kestro::Player::IAudioFrame {
public:
    HostFrame(const uint8_t* first, uint32_t sampleFrames)
        : bytes(first, first + sampleFrames * kChannels * 2) {
        data = bytes.data();
    }
    KESTRO_IMPLEMENT_REFCOUNT
    int64_t GetTimestamp() override { return 0; }
    uint32_t GetSampleRate() override { return kRate; }
    uint32_t GetSampleCount() override { return static_cast<uint32_t>(bytes.size() / (kChannels * 2)); }
    uint32_t GetChannelCount() override { return kChannels; }
    bool GetFormat(Kestro::Player::AudioFormatInfo& info) override {
        info = {kRate, 0, &format, &layout};
        return true;
    }
    uint8_t** GetData() override { return &data; }

private:
    Kestro::RefCountImpl refCount;
    std::vector<uint8_t> bytes;
    uint8_t* data;
    Kestro::Player::AudioSampleFormat format{Kestro::Player::kSampleTypeS16, 16};
    Kestro::Player::AudioChannelLayout layout{0, kChannels};
};

}  // namespace KestroHost
