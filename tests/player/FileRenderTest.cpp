// Taking the stream back out of a disk-driver recording (--out): the device
// adds silence before, after and anywhere in between whole sample frames;
// what comes out must be the stream as the device mixed it, frame for frame.
// Recordings here are made up, with the gaps at seeded random places.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FileRender.h"
#include "PcmFrame.h"
#include "tests/player/WavReader.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {
namespace {

using Play::DeviceSilence;
using Play::PcmFormat;
using Play::PcmFrame;
using Play::SilenceRun;

// Builds a format at a fixed 48 kHz. S32 and F32 both fall through to 32 bits, so only sampleType
// tells them apart.
PcmFormat Format(uint32_t type, uint32_t channels) {
    PcmFormat f;
    f.sampleType = type;
    f.bitsPerSample = type == Player::kSampleTypeU8 ? 8 : type == Player::kSampleTypeS16 ? 16 : 32;
    f.sampleRate = 48000;
    f.channels = channels;
    return f;
}

// Names the little-endian SDL formats, which matches the byte order Stream relies on when it masks
// floats. A type not listed is taken as F32.
uint16_t SdlFormat(uint32_t type) {
    switch (type) {
        case Player::kSampleTypeU8:
            return AUDIO_U8;
        case Player::kSampleTypeS16:
            return AUDIO_S16LSB;
        case Player::kSampleTypeS32:
            return AUDIO_S32LSB;
        default:
            return AUDIO_F32LSB;
    }
}

// What the device makes of `bytes`: mixed onto silence at `volume` (0..100).
std::vector<uint8_t> Mixed(const PcmFormat& f, const std::vector<uint8_t>& bytes, int volume) {
    // SDL_MixAudioFormat adds to what the destination already holds, so the buffer has to start as
    // this format's silence and not simply as zeros.
    std::vector<uint8_t> out(bytes.size(), f.SilenceByte());
    // Multiplying before dividing keeps the precision: volume 30 gives 30 * 128 / 100 = 38, while
    // 30 / 100 first would give 0. Volume 100 gives SDL_MIX_MAXVOLUME itself.
    SDL_MixAudioFormat(out.data(), bytes.data(), SdlFormat(f.sampleType), static_cast<Uint32>(bytes.size()),
                       volume * SDL_MIX_MAXVOLUME / 100);
    return out;
}

// The runs the player records for `bytes` handed out in frames of `chunk` sample frames.
std::vector<SilenceRun> RunsOf(const PcmFormat& f, const std::vector<uint8_t>& bytes, int volume,
                               size_t chunk) {
    // The runs are worked out from the bytes and not from the pattern, because random sound can
    // hold a silent frame by chance; in u8 mono a single byte is enough for that.
    const DeviceSilence silence(f, volume);
    std::vector<SilenceRun> runs;
    // The step is a whole number of sample frames, so no sample frame is split between two chunks.
    // The last chunk may be shorter: 970 frames in chunks of 256 come as 256, 256, 256 and 202.
    const size_t step = chunk * f.BlockAlign();
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        boost::intrusive_ptr<PcmFrame> frame(
            new PcmFrame(f,
                         std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                              bytes.begin() + static_cast<long>(at + n)),
                         0));
        // Annotate has to come before Runs is read below. Neighbouring runs of the same kind are
        // then joined across chunk borders, so a stretch of sound that spans several chunks counts
        // as one run whatever the chunk size.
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
    // Blocks of 97 frames do not line up with chunks of 256, so changes between sound and silence
    // fall inside chunks: in "0011111100" the sound starts at frame 194, within the first chunk.
    std::vector<uint8_t> bytes;
    const size_t block = f.BlockAlign();
    for (char c : pattern) {
        for (int i = 0; i < 97; ++i) {
            for (size_t b = 0; b < block; ++b) {
                uint8_t v = f.SilenceByte();
                if (c == '1') {
                    // Keeps the low byte of each draw. For floats the mask below works on the top
                    // byte of each little-endian sample and clears the sign and the highest
                    // exponent bit, which leaves values from 0 to just under 2.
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
    // Both ends are included: a cut at 0 lengthens the lead, and one at `frames` lengthens the
    // tail. Cuts count sample frames, so a gap never splits one.
    std::uniform_int_distribution<size_t> at(0, frames);
    for (int i = 0; i < gaps; ++i) cuts.push_back(at(rng));
    // The loop below copies from the previous cut up to the next, so the cuts must ascend or the
    // range would run backwards. Equal cuts are fine: the copy between them is empty and their
    // gaps join.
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
    // What follows the last cut, or the whole stream when there are no gaps.
    rec.insert(rec.end(), mixed.begin() + static_cast<long>(from * block), mixed.end());
    rec.insert(rec.end(), tail * block, f.SilenceByte());
    return rec;
}

// Holds one temporary directory per test. A test that calls Extract several times gets a new pair
// of numbered files for each call.
class FileRender : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) dir.Keep();
    }
    // Writes `recording`, takes the stream out into a WAV, returns its data
    // (or the error's text in `error`).
    std::vector<uint8_t> Extract(const PcmFormat& f, const std::vector<uint8_t>& recording,
                                 const std::vector<SilenceRun>& runs, std::string* error = nullptr) {
        // Only this line raises the number, so a recording and its WAV share it: rec1.raw goes
        // with out1.wav.
        const std::string rec = dir.File("rec" + std::to_string(++serial) + ".raw");
        const std::string wav = dir.File("out" + std::to_string(serial) + ".wav");
        // The stream is a temporary, closed at the end of this statement, so the recording is
        // fully on disk before it is read back below.
        std::ofstream(rec, std::ios::binary)
            .write(reinterpret_cast<const char*>(recording.data()),
                   static_cast<std::streamsize>(recording.size()));
        try {
            Play::WriteStreamFromRecording(rec, runs, f, 0, wav);
        } catch (const std::exception& e) {
            // A refusal comes back as empty data. Callers that pass no `error` notice it only by
            // comparing the result.
            if (error != nullptr) *error = e.what();
            return {};
        }
        // EXPECT and not ASSERT, since ASSERT returns without a value and would not compile in a
        // function that returns one.
        const WavFile w = ReadWav(wav);
        EXPECT_TRUE(w.valid) << w.problem;
        return w.data;
    }
    TempDir dir;
    int serial = 0;
};

// One recording to make up: `pattern` is read by Stream, `volume` runs from 0 to 100, `lead` and
// `tail` count sample frames, and `gaps` is how many silent stretches are put in.
struct Case {
    const char* name;
    uint32_t type;
    uint32_t channels;
    int volume;
    const char* pattern;
    size_t lead, tail;
    int gaps;
};

TEST_F(FileRender, TakesExactlyTheStreamOutOfARecordingWithGaps) {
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
        // Each case draws its own seed and names it in the trace, so a failing case can be
        // repeated alone by putting that seed here.
        const uint32_t seed = std::random_device{}();
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const PcmFormat f = Format(c.type, c.channels);
        const std::vector<uint8_t> stream = Stream(f, c.pattern, rng);
        const std::vector<uint8_t> mixed = Mixed(f, stream, c.volume);
        // The runs come from the stream before mixing, while the recording holds it after mixing.
        // The two agree only if DeviceSilence judges silence at this volume as the mixer does; at
        // volume 0 even the sound blocks are silent.
        const auto runs = RunsOf(f, stream, c.volume, 256);
        const std::vector<uint8_t> got = Extract(f, Recording(f, mixed, c.lead, c.gaps, c.tail, rng), runs);
        EXPECT_EQ(got.size(), mixed.size());
        EXPECT_TRUE(got == mixed);
    }
}

// The device turns -0.0 into +0.0 (x + 0.0 on silence): a frame of negative
// zeros is silence there, and the player must count it so.
TEST_F(FileRender, NegativeZeroFramesCountAsSilence) {
    const PcmFormat f = Format(Player::kSampleTypeF32, 2);
    std::vector<uint8_t> stream;
    // Four stereo frames: sound, silence, sound, sound. The third has a negative zero on the left
    // but 0.125 on the right, so it is not silent, and the runs are 1, 1 and 2 frames long.
    const float values[] = {0.5f, -0.25f, -0.0f, -0.0f, -0.0f, 0.125f, 0.75f, 0.5f};
    for (float v : values) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        stream.insert(stream.end(), b, b + 4);
    }
    const auto runs = RunsOf(f, stream, 100, 4);
    // ASSERT, because the lines below index into the runs.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].silent);
    EXPECT_TRUE(runs[1].silent);  // the frame (-0.0, -0.0)
    EXPECT_EQ(runs[1].frames, 1u);
    std::mt19937 rng(1);
    const std::vector<uint8_t> mixed = Mixed(f, stream, 100);
    // Compared with the mixed bytes and not with `stream`, whose negative zeros still carry their
    // sign bit.
    EXPECT_TRUE(Extract(f, Recording(f, mixed, 10, 2, 10, rng), runs) == mixed);
}

TEST_F(FileRender, RecordingsThatDoNotHoldTheStreamAreRefused) {
    const PcmFormat f = Format(Player::kSampleTypeS16, 2);
    // A fixed seed keeps the broken recordings the same on every run.
    std::mt19937 rng(7);
    const std::vector<uint8_t> stream = Stream(f, "1101", rng);
    const auto runs = RunsOf(f, stream, 100, 100);
    const size_t block = f.BlockAlign();
    // Zero bytes are silence in s16. The stream goes into these recordings unmixed, since at
    // volume 100 s16 samples mixed onto silence keep their values.
    const std::vector<uint8_t> lead(100 * block, 0);

    struct Broken {
        const char* name;
        std::vector<uint8_t> recording;
        const char* message;
    };
    std::vector<uint8_t> cutShort(lead);
    // Holds 378 of the 388 frames; the missing ten belong to the last sound block.
    cutShort.insert(cutShort.end(), stream.begin(), stream.end() - static_cast<long>(10 * block));
    std::vector<uint8_t> soundAfter(lead);
    soundAfter.insert(soundAfter.end(), stream.begin(), stream.end());
    // Silence after the stream is allowed, as in any tail. It is the stream's first frame,
    // repeated after these 50 silent ones, that must be refused.
    soundAfter.insert(soundAfter.end(), 50 * block, 0);
    soundAfter.insert(soundAfter.end(), stream.begin(), stream.begin() + static_cast<long>(block));
    // The stream's own silence (frames 194..290) squeezed to a few frames.
    std::vector<uint8_t> squeezed(lead);
    squeezed.insert(squeezed.end(), stream.begin(), stream.begin() + static_cast<long>(194 * block));
    // Five silent frames stand where the stream has 97. With the lead the recording is 100 + 194 +
    // 5 + 97 = 396 frames, longer than the stream's 388, so its length alone does not give it
    // away.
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
        EXPECT_TRUE(Extract(f, b.recording, runs, &error).empty());
        // If nothing was thrown, `error` is still empty and this check fails too.
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

TEST(WavHeader, DescribesEachFormat) {
    struct Row {
        uint32_t type, channels;
        uint16_t tag, subFormat;
        bool fact;
    };
    // `subFormat` is compared only in rows with tag 0xFFFE; the 0 in the others is a filler. S32
    // has that tag even in mono, S16 and F32 only in the rows with more than two channels.
    const Row rows[] = {
        {Player::kSampleTypeU8, 1, 1, 0, false},       {Player::kSampleTypeS16, 2, 1, 0, false},
        {Player::kSampleTypeS16, 3, 0xFFFE, 1, false}, {Player::kSampleTypeS32, 1, 0xFFFE, 1, false},
        {Player::kSampleTypeF32, 2, 3, 0, true},       {Player::kSampleTypeF32, 8, 0xFFFE, 3, true},
    };
    TempDir dir;
    for (const Row& r : rows) {
        const PcmFormat f = Format(r.type, r.channels);
        SCOPED_TRACE("type " + std::to_string(r.type) + ", " + std::to_string(r.channels) + " ch");
        const uint64_t frames = 3;  // odd byte counts for u8 mono: a pad byte follows
        std::vector<uint8_t> file = Play::WavHeader(f, 0, frames * f.BlockAlign());
        file.insert(file.end(), frames * f.BlockAlign(), 0x11);
        // Only the u8 mono row, with 3 data bytes, needs the pad. The header is told the size
        // without it, so the data size read back must stay 3.
        if (file.size() & 1) file.push_back(0);
        const std::string path =
            dir.File("h" + std::to_string(r.type) + "_" + std::to_string(r.channels) + ".wav");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const WavFile w = ReadWav(path);
        ASSERT_TRUE(w.valid) << w.problem;
        EXPECT_EQ(w.formatTag, r.tag);
        if (r.tag == 0xFFFE) {
            EXPECT_EQ(w.subFormat, r.subFormat);
            // One speaker bit is expected for each channel.
            EXPECT_EQ(__builtin_popcount(w.channelMask), static_cast<int>(r.channels));
        }
        EXPECT_EQ(w.hasFact, r.fact);
        EXPECT_EQ(w.channels, r.channels);
        EXPECT_EQ(w.rate, f.sampleRate);
        EXPECT_EQ(w.blockAlign, f.BlockAlign());
        EXPECT_EQ(w.byteRate, f.BlockAlign() * f.sampleRate);
        EXPECT_EQ(w.bits, f.bitsPerSample);
        EXPECT_EQ(w.data.size(), frames * f.BlockAlign());
        // The RIFF size leaves out the 8 bytes of its own id and size field but counts the pad
        // byte.
        EXPECT_EQ(w.riffSize + 8, w.fileSize);
    }
}

}  // namespace
}  // namespace Kestro::Testing
