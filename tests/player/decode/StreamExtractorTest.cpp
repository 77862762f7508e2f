// Taking the stream back out of a disk-driver recording as it comes (--out):
// the device adds silence before, after and anywhere in between whole sample
// frames; what comes out must be the stream as the device mixed it, frame
// for frame, however the recording's reads cut it. Recordings here are made
// up, with the gaps and the cuts at seeded random places.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/MixVolume.h"
#include "decode/OutputFormat.h"
#include "decode/PcmFrame.h"
#include "decode/StreamExtractor.h"
#include "output/DeviceSilence.h"
#include "tests/player/support/WavReader.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {
namespace {

using Play::DeviceSilence;
using Play::PcmFormat;
using Play::PcmFrame;
using Play::SilenceRun;

PcmFormat Format(uint32_t type, uint32_t channels) { return Play::MakePcmFormat(type, channels, 48000); }

// What the device makes of `bytes`: mixed onto silence at `volume` (0..100).
std::vector<uint8_t> Mixed(const PcmFormat& f, const std::vector<uint8_t>& bytes, int volume) {
    std::vector<uint8_t> out(bytes.size(), f.SilenceByte());
    SDL_MixAudioFormat(out.data(), bytes.data(), Play::SdlFormatOf(f.sampleType),
                       static_cast<Uint32>(bytes.size()), Player::MixVolumeFor(volume));
    return out;
}

// The runs the player records for `bytes` handed out in frames of `chunk` sample frames.
std::vector<SilenceRun> RunsOf(const PcmFormat& f, const std::vector<uint8_t>& bytes, int volume,
                               size_t chunk) {
    const DeviceSilence silence(f, volume);
    std::vector<SilenceRun> runs;
    const size_t step = chunk * f.BlockAlign();
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        boost::intrusive_ptr<PcmFrame> frame(
            new PcmFrame(f,
                         std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                              bytes.begin() + static_cast<long>(at + n)),
                         0));
        silence.Annotate(*frame);
        for (const SilenceRun& r : frame->Runs()) {
            if (!runs.empty() && runs.back().silent == r.silent)
                runs.back().frames += r.frames;
            else
                runs.push_back(r);
        }
    }
    return runs;
}

// Samples with silent stretches: `pattern` says, per block of 97 frames,
// whether it is silent ('0') or sound ('1').
std::vector<uint8_t> Stream(const PcmFormat& f, const std::string& pattern, std::mt19937& rng) {
    std::vector<uint8_t> bytes;
    const size_t block = f.BlockAlign();
    for (char c : pattern) {
        for (int i = 0; i < 97; ++i) {
            for (size_t b = 0; b < block; ++b) {
                uint8_t v = f.SilenceByte();
                if (c == '1') {
                    v = static_cast<uint8_t>(rng());
                    // Keep floats finite: a random exponent byte could make NaN.
                    if (f.sampleType == Player::kSampleTypeF32 && b % 4 == 3) v &= 0x3F;
                }
                bytes.push_back(v);
            }
        }
    }
    return bytes;
}

// The recording: `lead` silent frames, the mixed stream with silent gaps of
// 1..1500 frames at `gaps` random frame boundaries, `tail` silent frames.
std::vector<uint8_t> Recording(const PcmFormat& f, const std::vector<uint8_t>& mixed, size_t lead, int gaps,
                               size_t tail, std::mt19937& rng) {
    const size_t block = f.BlockAlign();
    const size_t frames = mixed.size() / block;
    std::vector<size_t> cuts;
    std::uniform_int_distribution<size_t> at(0, frames);
    for (int i = 0; i < gaps; ++i) cuts.push_back(at(rng));
    std::sort(cuts.begin(), cuts.end());
    std::vector<uint8_t> rec(lead * block, f.SilenceByte());
    size_t from = 0;
    std::uniform_int_distribution<size_t> length(1, 1500);
    for (size_t cut : cuts) {
        rec.insert(rec.end(), mixed.begin() + static_cast<long>(from * block),
                   mixed.begin() + static_cast<long>(cut * block));
        rec.insert(rec.end(), length(rng) * block, f.SilenceByte());
        from = cut;
    }
    rec.insert(rec.end(), mixed.begin() + static_cast<long>(from * block), mixed.end());
    rec.insert(rec.end(), tail * block, f.SilenceByte());
    return rec;
}

class StreamExtractorTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) dir.Keep();
    }
    // Hands the runs to an extractor as the frames are handed out, then the
    // recording in reads of random sizes; returns what it wrote (or the
    // error's text in `error`).
    std::vector<uint8_t> Extract(const PcmFormat& f, const std::vector<uint8_t>& recording,
                                 const std::vector<SilenceRun>& runs, std::mt19937& rng,
                                 std::string* error = nullptr) {
        std::vector<uint8_t> out;
        Play::StreamExtractor extractor(
            f, [&out](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); });
        extractor.AddRuns(runs);
        std::uniform_int_distribution<size_t> read(1, 5000);
        try {
            for (size_t at = 0; at < recording.size();) {
                const size_t n = std::min(read(rng), recording.size() - at);
                extractor.Consume(recording.data() + at, n);
                at += n;
            }
            extractor.Finish();
        } catch (const std::exception& e) {
            if (error != nullptr) *error = e.what();
            return {};
        }
        return out;
    }
    TempDir dir;
};

struct Case {
    const char* name;
    uint32_t type;
    uint32_t channels;
    int volume;
    const char* pattern;
    size_t lead, tail;
    int gaps;
};

TEST_F(StreamExtractorTest, TakesExactlyTheStreamOutOfARecordingWithGaps) {
    const Case cases[] = {
        {"s16 stereo, sound throughout", Player::kSampleTypeS16, 2, 100, "1111111111", 5000, 3000, 12},
        {"s16 stereo, silent start and end", Player::kSampleTypeS16, 2, 100, "0011111100", 5000, 3000, 12},
        {"u8 mono, silences inside", Player::kSampleTypeU8, 1, 100, "1001100011", 777, 2000, 20},
        {"s32 6 ch, no lead-in", Player::kSampleTypeS32, 6, 100, "0110101101", 0, 5000, 8},
        {"f32 stereo", Player::kSampleTypeF32, 2, 100, "1111001111", 1234, 2000, 15},
        {"s16 at volume 30", Player::kSampleTypeS16, 2, 30, "1101111011", 500, 2000, 10},
        {"all silence", Player::kSampleTypeS16, 2, 100, "0000", 100, 100, 3},
        {"volume 0", Player::kSampleTypeF32, 1, 0, "1111", 100, 3000, 3},
    };
    for (const Case& c : cases) {
        const uint32_t seed = std::random_device{}();
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const PcmFormat f = Format(c.type, c.channels);
        const std::vector<uint8_t> stream = Stream(f, c.pattern, rng);
        const std::vector<uint8_t> mixed = Mixed(f, stream, c.volume);
        const auto runs = RunsOf(f, stream, c.volume, 256);
        const std::vector<uint8_t> got =
            Extract(f, Recording(f, mixed, c.lead, c.gaps, c.tail, rng), runs, rng);
        EXPECT_EQ(got.size(), mixed.size());
        EXPECT_TRUE(got == mixed);
    }
}

// The device turns -0.0 into +0.0 (x + 0.0 on silence): a frame of negative
// zeros is silence there, and the player must count it so.
TEST_F(StreamExtractorTest, NegativeZeroFramesCountAsSilence) {
    const PcmFormat f = Format(Player::kSampleTypeF32, 2);
    std::vector<uint8_t> stream;
    const float values[] = {0.5f, -0.25f, -0.0f, -0.0f, -0.0f, 0.125f, 0.75f, 0.5f};
    for (float v : values) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        stream.insert(stream.end(), b, b + 4);
    }
    const auto runs = RunsOf(f, stream, 100, 4);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].silent);
    EXPECT_TRUE(runs[1].silent);  // the frame (-0.0, -0.0)
    EXPECT_EQ(runs[1].frames, 1u);
    std::mt19937 rng(1);
    const std::vector<uint8_t> mixed = Mixed(f, stream, 100);
    EXPECT_TRUE(Extract(f, Recording(f, mixed, 10, 2, 10, rng), runs, rng) == mixed);
}

TEST_F(StreamExtractorTest, RecordingsThatDoNotHoldTheStreamAreRefused) {
    const PcmFormat f = Format(Player::kSampleTypeS16, 2);
    std::mt19937 rng(7);
    const std::vector<uint8_t> stream = Stream(f, "1101", rng);
    const auto runs = RunsOf(f, stream, 100, 100);
    const size_t block = f.BlockAlign();
    const std::vector<uint8_t> lead(100 * block, 0);

    struct Broken {
        const char* name;
        std::vector<uint8_t> recording;
        const char* message;
    };
    std::vector<uint8_t> cutShort(lead);
    cutShort.insert(cutShort.end(), stream.begin(), stream.end() - static_cast<long>(10 * block));
    std::vector<uint8_t> soundAfter(lead);
    soundAfter.insert(soundAfter.end(), stream.begin(), stream.end());
    soundAfter.insert(soundAfter.end(), 50 * block, 0);
    soundAfter.insert(soundAfter.end(), stream.begin(), stream.begin() + static_cast<long>(block));
    // The stream's own silence (frames 194..290) squeezed to a few frames.
    std::vector<uint8_t> squeezed(lead);
    squeezed.insert(squeezed.end(), stream.begin(), stream.begin() + static_cast<long>(194 * block));
    squeezed.insert(squeezed.end(), 5 * block, 0);
    squeezed.insert(squeezed.end(), stream.begin() + static_cast<long>(291 * block), stream.end());
    const Broken broken[] = {
        {"ends early", cutShort, "ends"},
        {"sound after the end", soundAfter, "after the end"},
        {"silence missing", squeezed, "lacks silence"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        std::string error;
        EXPECT_TRUE(Extract(f, b.recording, runs, rng, &error).empty());
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace Kestro::Testing
