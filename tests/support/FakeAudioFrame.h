#pragma once
// A host frame that owns its samples. Made through Make(); the intrusive
// pointer holds the first reference.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <vector>

#include "runtime/IAudioFrame.h"
#include "runtime/RefCountImpl.h"
#include "tests/support/StreamFormat.h"

namespace Kestro::Testing {

class FakeAudioFrame : public Player::IAudioFrame {
public:
    // `withData` false gives a frame whose data pointer is null.
    static boost::intrusive_ptr<FakeAudioFrame> Make(const StreamFormat& format, uint32_t sampleCount,
                                                     std::vector<uint8_t> bytes, bool withData = true) {
        return boost::intrusive_ptr<FakeAudioFrame>(
            new FakeAudioFrame(format, sampleCount, std::move(bytes), withData));
    }

    int64_t GetTimestamp() override { return 0; }
    uint32_t GetSampleRate() override { return format.sampleRate; }
    uint32_t GetSampleCount() override { return sampleCount; }
    uint32_t GetChannelCount() override { return format.channels; }
    bool GetFormat(Player::AudioFormatInfo& info) override {
        info.sampleRate = format.sampleRate;
        info.sampleFormat = &sampleFormat;
        info.channelLayout = &channelLayout;
        return true;
    }
    uint8_t** GetData() override { return &data; }

    KESTRO_IMPLEMENT_REFCOUNT

    // Frames alive right now, over all tests of the process: shows leaked references.
    static std::atomic<int>& Alive() {
        static std::atomic<int> alive{0};
        return alive;
    }

protected:
    ~FakeAudioFrame() override { --Alive(); }

private:
    FakeAudioFrame(const StreamFormat& f, uint32_t count, std::vector<uint8_t> b, bool withData)
        : format(f), sampleCount(count), bytes(std::move(b)) {
        sampleFormat = {f.sampleType, f.bitsPerSample};
        channelLayout = {0, f.channels};
        data = withData ? bytes.data() : nullptr;
        ++Alive();
    }

    StreamFormat format;
    uint32_t sampleCount;
    std::vector<uint8_t> bytes;
    Player::AudioSampleFormat sampleFormat{};
    Player::AudioChannelLayout channelLayout{};
    uint8_t* data = nullptr;
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
