// The decoder on generated files of each codec: a start deep into a long
// file is found by the container's seek and a short decode, not by decoding
// everything before it, and lands on the full decode's samples.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Decoder.h"
#include "tests/player/PlayerTestSupport.h"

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

}  // namespace
}  // namespace Kestro::Testing
