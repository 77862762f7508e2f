// The decoder on generated files of each codec: a start deep into a long
// file is found by the container's seek and a short decode, not by decoding
// everything before it, and lands on the full decode's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/Decoder.h"
#include "decode/OggChain.h"
#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

using Play::Decoder;

struct Decoded {
    std::vector<uint8_t> bytes;
    uint64_t packets = 0;
};

Decoded DecodeAll(Decoder& d) {
    Decoded out;
    int64_t first = 0;
    while (d.Next(out.bytes, first)) {
    }
    out.packets = d.PacketsRead();
    return out;
}

struct Codec {
    const char* name;
    std::vector<std::string> args;
    const char* extension;
    int rate;
    // The last frames may come out a little different after a seek (AAC's
    // last frame after a flush): how many, and by how much at most.
    size_t looseTailFrames;
};

void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }

class DecoderDeepStart : public ::testing::TestWithParam<Codec> {};

// Regression: a start three hours into an AAC file decoded all three hours
// first (4.3 s of silence before the first sound).
TEST_P(DecoderDeepStart, SeeksNearAndLandsOnTheFullDecodesSample) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    const Codec& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(std::string("long.") + c.extension);
    ASSERT_TRUE(Generate(dir, path, 1, c.rate, 120.0, c.args));

    Decoder whole(path);
    const Decoded full = DecodeAll(whole);
    const size_t block = whole.Format().BlockAlign();
    const int64_t target = int64_t{100} * c.rate + 123;
    ASSERT_GT(full.bytes.size(), static_cast<size_t>(target) * block);

    Decoder deep(path);
    const uint64_t before = deep.PacketsRead();
    deep.SeekToSample(target, Play::SeekMode::Sample);
    std::vector<uint8_t> first;
    int64_t at = 0;
    ASSERT_TRUE(deep.Next(first, at));
    EXPECT_EQ(at, target);
    EXPECT_LT(deep.PacketsRead() - before, full.packets / 4)
        << "the seek read most of the file: " << deep.PacketsRead() - before << " of " << full.packets
        << " packets";

    Decoded rest = DecodeAll(deep);
    first.insert(first.end(), rest.bytes.begin(), rest.bytes.end());
    const std::vector<uint8_t> tail(full.bytes.begin() + target * static_cast<int64_t>(block),
                                    full.bytes.end());
    ASSERT_EQ(first.size(), tail.size());
    const size_t strict = tail.size() - std::min(tail.size(), c.looseTailFrames * block);
    size_t differs = 0;
    EXPECT_TRUE(SamplesEqual(std::vector<uint8_t>(first.begin(), first.begin() + static_cast<long>(strict)),
                             std::vector<uint8_t>(tail.begin(), tail.begin() + static_cast<long>(strict)),
                             whole.Format().sampleType == Player::kSampleTypeF32, &differs))
        << "first difference at sample frame " << differs / block;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderDeepStart,
    ::testing::Values(Codec{"opus", {"-c:a", "libopus", "-b:a", "32k"}, "opus", 48000, 0},
                      Codec{"vorbis", {"-c:a", "libvorbis", "-q:a", "0"}, "ogg", 22050, 0},
                      Codec{"mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, "mp3", 22050, 0},
                      Codec{"aac", {"-c:a", "aac", "-b:a", "48k"}, "m4a", 22050, 1024},
                      Codec{"flac", {"-c:a", "flac"}, "flac", 22050, 0}),
    [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

// How many sample frames, at most `most`, `got` runs ahead of `want`: the
// middle half of `want` found in `got` that much later.
std::optional<int64_t> ShiftOf(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                               size_t block, int64_t most) {
    const size_t from = want.size() / 4 / block * block;
    const size_t length = want.size() / 2 / block * block;
    for (int64_t k = 0; k <= most; ++k) {
        const size_t at = from + static_cast<size_t>(k) * block;
        if (at + length <= got.size() &&
            std::equal(want.begin() + static_cast<long>(from),
                       want.begin() + static_cast<long>(from + length), got.begin() + static_cast<long>(at)))
            return k;
    }
    return std::nullopt;
}

// A chained Ogg file (links end to end, as `cat` makes them) whose rate and
// channels change: each link decodes in its own format, its own length and
// title known. FFmpeg decodes a later link without dropping its first
// packet's samples, as it does at a file's start (a few ms more): from
// there on, the samples are the ones that file alone decodes to.
struct ChainPart {
    const char* title;
    int channels, rate;
    double seconds;
};
const ChainPart kChainParts[] = {{"One", 2, 44100, 1.0}, {"Two", 1, 22050, 1.5}, {"Three", 2, 48000, 0.5}};

// The three parts above as files, each decoded alone by ffmpeg, then put end
// to end into chain.ogg.
class DecoderChainedOgg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
        std::string chain;
        for (const ChainPart& p : kChainParts) {
            files.push_back(dir.File(std::string(p.title) + ".ogg"));
            ASSERT_TRUE(Generate(dir, files.back(), p.channels, p.rate, p.seconds,
                                 {"-c:a", "libvorbis", "-metadata", std::string("title=Part ") + p.title}));
            const auto decoded = DecodeWithFfmpeg(dir, files.back(), "f32le");
            ASSERT_TRUE(decoded.has_value());
            expected.push_back(*decoded);
            chain += " '" + files.back() + "'";
        }
        path = dir.File("chain.ogg");
        ASSERT_TRUE(RunProgram(dir, {"sh", "-c", "cat" + chain + " > '" + path + "'"}).Exited(0));
    }
    TempDir dir;
    std::vector<std::string> files;
    std::vector<std::vector<uint8_t>> expected;
    std::string path;
};

TEST_F(DecoderChainedOgg, EachPartDecodesInItsOwnFormat) {
    const auto& parts = kChainParts;
    EXPECT_EQ(Play::OggLinks(path).size(), 3u);
    EXPECT_TRUE(Play::OggLinks(files[0]).empty()) << "one link is no chain";

    Decoder decoder(path);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(parts[i].title);
        if (i > 0) {
            ASSERT_TRUE(decoder.PartFollows());
            decoder.BeginNextPart();
        }
        const Play::TrackInfo& info = decoder.Info();
        ASSERT_EQ(info.format.sampleRate, static_cast<uint32_t>(parts[i].rate));
        ASSERT_EQ(info.format.channels, static_cast<uint32_t>(parts[i].channels));
        EXPECT_EQ(info.title, std::string("Part ") + parts[i].title);
        const size_t block = info.format.BlockAlign();
        const int64_t alone = static_cast<int64_t>(expected[i].size() / block);
        const int64_t slack = parts[i].rate / 50;  // 20 ms
        EXPECT_NEAR(static_cast<double>(info.durationSamples), static_cast<double>(alone), slack);
        const Decoded got = DecodeAll(decoder);
        const int64_t count = static_cast<int64_t>(got.bytes.size() / block);
        EXPECT_NEAR(static_cast<double>(count), static_cast<double>(alone), slack);
        // The file's own samples, shifted by what FFmpeg keeps of a later
        // link's first packet: the first link exactly.
        const std::optional<int64_t> shift = ShiftOf(expected[i], got.bytes, block, slack);
        ASSERT_TRUE(shift.has_value()) << "the file's samples are not in the part";
        if (i == 0) {
            EXPECT_EQ(*shift, 0);
            EXPECT_EQ(got.bytes.size(), expected[i].size());
        }
    }
    EXPECT_FALSE(decoder.PartFollows());
}

// A later part seeks as the file it was made of: opened again from its
// first page, it lands on that file's own samples; and one can be gone to
// directly.
TEST_F(DecoderChainedOgg, ALaterPartSeeksAsAFileOfItsOwn) {
    Decoder decoder(path);
    DecodeAll(decoder);
    ASSERT_TRUE(decoder.PartFollows());
    decoder.BeginNextPart();
    ASSERT_TRUE(decoder.Seekable());
    std::vector<uint8_t> some;
    int64_t first = 0;
    ASSERT_TRUE(decoder.Next(some, first));
    const size_t block = decoder.Format().BlockAlign();
    const int64_t target = 22050 / 2 + 7;
    decoder.SeekToSample(target, Play::SeekMode::Sample);
    std::vector<uint8_t> rest;
    ASSERT_TRUE(decoder.Next(rest, first));
    EXPECT_EQ(first, target);
    const Decoded more = DecodeAll(decoder);
    rest.insert(rest.end(), more.bytes.begin(), more.bytes.end());
    const std::vector<uint8_t> alone(expected[1].begin() + target * static_cast<int64_t>(block),
                                     expected[1].end());
    EXPECT_TRUE(SamplesEqual(rest, alone, true)) << rest.size() << " bytes, not " << alone.size();
    EXPECT_EQ(decoder.Info().title, "Part Two");
    EXPECT_TRUE(decoder.PartFollows()) << "the third part no longer follows";

    Decoder third(path);
    third.GoToPart(2);
    EXPECT_EQ(third.Info().title, "Part Three");
    EXPECT_EQ(third.Format().sampleRate, 48000u);
    EXPECT_EQ(third.Info().part, 2);
    EXPECT_TRUE(SamplesEqual(DecodeAll(third).bytes, expected[2], true));
}

}  // namespace
}  // namespace Kestro::Testing
