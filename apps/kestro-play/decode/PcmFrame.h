#pragma once
// A decoded frame of interleaved PCM as the player hands it to the renderer.
// Immutable once queued: the decoder thread fills it, then any thread may
// read it while holding a reference. A frame taken from a FramePool goes
// back to it when its last reference goes, its storage kept for the next
// fill, so steady decoding allocates nothing.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "runtime/IAudioFrame.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Play {

// The four sample formats the library plays, as the player describes them.
struct PcmFormat {
    uint32_t sampleType = Player::kSampleTypeS16;  // Player::kSampleType*
    uint32_t bitsPerSample = 16;
    uint32_t sampleRate = 44100;
    uint32_t channels = 2;

    uint32_t BytesPerSample() const { return bitsPerSample / 8; }
    uint32_t BlockAlign() const { return BytesPerSample() * channels; }
    // The byte that fills silence (the plugin's table's).
    uint8_t SilenceByte() const {
        const Player::SampleFormatRow* row = Player::FindSampleFormat(sampleType);
        return row != nullptr ? row->silenceByte : 0;
    }
};

// Runs of sample frames that the device turns into silence (all bytes the
// silence byte) or into sound; taking the stream out of a recording walks
// them.
struct SilenceRun {
    bool silent;
    uint64_t frames;
};

class FramePool;

class PcmFrame final : public Player::IAudioFrame {
public:
    uint32_t AddRef() const override { return refCount.AddRefImpl(); }
    uint32_t GetRefCount() const override { return refCount.GetRefCountImpl(); }
    // The last reference gives the frame back to its pool, or destroys it.
    uint32_t Release() const override;

    // `firstSample`: index of the first sample frame in its file, from its
    // start; `track`: the file's place in the list.
    PcmFrame(const PcmFormat& format, std::vector<uint8_t> bytes, int64_t firstSample, int track = 0)
        : samples(std::move(bytes)) {
        Describe(format, track);
        Seal(firstSample);
    }

    // For the decoder thread, on a frame nobody else holds: empties it for
    // new samples of `track` (its storage kept) and gives the bytes to fill.
    std::vector<uint8_t>& Begin(const PcmFormat& format, int track) {
        Describe(format, track);
        samples.clear();
        runs.clear();
        return samples;
    }
    // Once the bytes are in: the frame starts at `firstSample`.
    void Seal(int64_t firstSample) {
        first = firstSample;
        count = static_cast<uint32_t>(samples.size() / blockAlign);
        dataPointer = samples.empty() ? nullptr : samples.data();
    }

    int64_t GetTimestamp() override { return first * 1000000 / rate; }
    uint32_t GetSampleRate() override { return rate; }
    uint32_t GetSampleCount() override { return count; }
    uint32_t GetChannelCount() override { return layout.channelCount; }
    bool GetFormat(Player::AudioFormatInfo& info) override {
        info.sampleRate = rate;
        info.reserved = 0;
        info.sampleFormat = &sampleFormat;
        info.channelLayout = &layout;
        return true;
    }
    uint8_t** GetData() override { return &dataPointer; }

    int64_t FirstSample() const { return first; }
    int Track() const { return trackIndex; }
    const std::vector<uint8_t>& Bytes() const { return samples; }
    // Filled by the decoder thread before the frame is queued (--out only).
    std::vector<SilenceRun>& Runs() { return runs; }
    const std::vector<SilenceRun>& Runs() const { return runs; }

private:
    friend class FramePool;
    PcmFrame() = default;
    ~PcmFrame() override = default;
    void Describe(const PcmFormat& format, int track) {
        rate = format.sampleRate;
        blockAlign = format.BlockAlign();
        trackIndex = track;
        sampleFormat.sampleType = format.sampleType;
        sampleFormat.bitsPerSample = format.bitsPerSample;
        layout.reserved = 0;
        layout.channelCount = static_cast<uint8_t>(format.channels);
    }

    RefCountImpl refCount;
    // The pool it returns to; empty while in the pool, so that the pool's
    // frames do not keep the pool alive.
    mutable std::shared_ptr<FramePool> pool;
    std::vector<uint8_t> samples;
    uint8_t* dataPointer = nullptr;  // into samples; GetData hands out its address
    int64_t first = 0;
    uint32_t rate = 1;
    uint32_t blockAlign = 1;
    int trackIndex = 0;
    uint32_t count = 0;
    Player::AudioSampleFormat sampleFormat{};
    Player::AudioChannelLayout layout{};
    std::vector<SilenceRun> runs;
};

}  // namespace Kestro::Play
