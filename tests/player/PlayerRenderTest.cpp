// kestro-play --out, bit-exact: every generated input, rendered through the
// plugin into a WAV file, holds exactly the samples the ffmpeg tool decodes
// from the same file in the same sample format, over the whole length (for
// lossy codecs both sides use FFmpeg's decoder on the same file). The WAV
// header must describe the stream, and ffmpeg must read the file back to the
// same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

// Makes audio with ffmpeg, renders it with the player's --out and compares the WAV file with
// ffmpeg's own decode of the same source. PlayerRender runs over a table of formats and checks the
// header as well as the samples; PlayerStart does the same for renders that begin part of the way
// in. Between them stand single tests for volume, downmixing, standard output and the forms of
// --start. RawFormat and Bits turn a row's sample type into the format asked of ffmpeg and the
// width expected in the file, so a wrong type in a row shows up as a mismatch.
struct Input {
    // Used for file names and as the last part of the test's name, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    int channels;
    int rate;
    double seconds;
    std::vector<std::string> codec;  // ffmpeg output options
    const char* extension;
    const char* sampleType;  // what the player plays: u8, s16, s32, f32
    const char* expression;  // "" for a tone per channel
};

// Whatever is not u8, s16 or s32 counts as f32, so a new sample type needs a line here and a look
// at Bits.
const char* RawFormat(const std::string& type) {
    if (type == "u8") return "u8";
    if (type == "s16") return "s16le";
    if (type == "s32") return "s32le";
    return "f32le";
}

// The width of the samples in the rendered file, not in the source: a 24-bit source plays as s32
// and counts as 32.
int Bits(const std::string& type) { return type == "u8" ? 8 : type == "s16" ? 16 : 32; }

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = {
        {"u8_mono_8k", 1, 8000, 1.0, {"-c:a", "pcm_u8"}, "wav", "u8", ""},
        {"u8_3ch_11k", 3, 11025, 0.7, {"-c:a", "pcm_u8"}, "wav", "u8", ""},
        {"s16_stereo_44k", 2, 44100, 1.0, {"-c:a", "pcm_s16le"}, "wav", "s16", ""},
        {"s16_5ch_32k", 5, 32000, 0.6, {"-c:a", "pcm_s16le"}, "wav", "s16", ""},
        {"s16_8ch_192k", 8, 192000, 0.5, {"-c:a", "pcm_s16le"}, "wav", "s16", ""},
        {"s24_stereo_48k", 2, 48000, 0.8, {"-c:a", "pcm_s24le"}, "wav", "s32", ""},
        {"s32_4ch_96k", 4, 96000, 0.6, {"-c:a", "pcm_s32le"}, "wav", "s32", ""},
        {"f32_mono_22k", 1, 22050, 0.8, {"-c:a", "pcm_f32le"}, "wav", "f32", ""},
        {"f32_6ch_48k", 6, 48000, 0.6, {"-c:a", "pcm_f32le"}, "wav", "f32", ""},
        {"f64_7ch_16k", 7, 16000, 0.6, {"-c:a", "pcm_f64le"}, "wav", "f32", ""},
        {"flac16_stereo_44k", 2, 44100, 1.0, {"-c:a", "flac", "-sample_fmt", "s16"}, "flac", "s16", ""},
        {"flac24_6ch_96k", 6, 96000, 0.6, {"-c:a", "flac", "-sample_fmt", "s32"}, "flac", "s32", ""},
        // Long enough that a render decodes it on the codec's frame threads.
        {"flac16_stereo_44k_31s", 2, 44100, 31.0, {"-c:a", "flac", "-sample_fmt", "s16"}, "flac", "s16", ""},
        {"vorbis_stereo_44k", 2, 44100, 1.2, {"-c:a", "libvorbis"}, "ogg", "f32", ""},
        {"opus_stereo_48k", 2, 48000, 1.2, {"-c:a", "libopus"}, "opus", "f32", ""},
        {"opus_6ch_48k", 6, 48000, 0.8, {"-c:a", "libopus"}, "opus", "f32", ""},
        // Silence at the start: the stream must still be found where it begins.
        {"s16_silent_start",
         2,
         44100,
         1.0,
         {"-c:a", "pcm_s16le"},
         "wav",
         "s16",
         "if(lt(t\\,0.4)\\,0\\,0.5*sin(440*2*PI*t))|if(lt(t\\,0.4)\\,0\\,0.5*sin(660*2*PI*t))"},
        // Silence at the end and in the middle: nothing may be cut off.
        {"u8_silent_gaps",
         1,
         22050,
         1.0,
         {"-c:a", "pcm_u8"},
         "wav",
         "u8",
         "if(between(t\\,0.2\\,0.5)+gt(t\\,0.8)\\,0\\,0.5*sin(440*2*PI*t))"},
        // All silence still has its length.
        {"f32_all_silent", 2, 48000, 0.7, {"-c:a", "pcm_f32le"}, "wav", "f32", "0|0"},
    };
    return inputs;
}

// Gives googletest a readable name for the row in place of its raw bytes.
void PrintTo(const Input& in, std::ostream* os) { *os << in.name; }

class PlayerRender : public ::testing::TestWithParam<Input> {
protected:
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
        // A fatal failure in SetUp keeps the test body from running, so a player that was not
        // built gives one message and not a failed render per row.
        ASSERT_EQ(::access(PlayerPath().c_str(), X_OK), 0) << "no player at " << PlayerPath();
    }
    void TearDown() override {
        if (HasFailure()) {
            // Has to happen before the fixture is destroyed and dir with it. The path is printed
            // so that the kept files can be found.
            dir.Keep();
            std::printf("files kept in %s\n", dir.Path().c_str());
        }
    }
    TempDir dir;
};

TEST_P(PlayerRender, OutHoldsExactlyTheDecodedStream) {
    const Input& in = GetParam();
    // ffmpeg chooses the container by the extension, so this part of the row decides the file type
    // as much as the codec options do.
    const std::string source = dir.File(std::string(in.name) + "." + in.extension);
    ASSERT_TRUE(Generate(dir, source, in.channels, in.rate, in.seconds, in.codec, in.expression))
        << "ffmpeg could not make " << source;
    // The added .out keeps the output apart from a source that is itself a .wav; the player
    // refuses to write over its own input.
    const std::string out = dir.File(std::string(in.name) + ".out.wav");

    const RunResult play = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, source});
    ASSERT_TRUE(play.Exited(0)) << play.Describe();
    // With --quiet a render that succeeds prints nothing on either stream.
    EXPECT_EQ(play.err, "");
    EXPECT_EQ(play.out, "");

    const std::string type = in.sampleType;
    const bool isFloat = type == "f32";
    // Decoded in the type the row says the player uses. If the player picked another type, the
    // sizes or the samples would differ.
    const auto expected = DecodeWithFfmpeg(dir, source, RawFormat(type));
    ASSERT_TRUE(expected.has_value());
    const WavFile wav = ReadWav(out);
    ASSERT_TRUE(wav.valid) << wav.problem;

    // The header describes the stream.
    const int bits = Bits(type);
    // The extended header is expected for more than two channels or for integers wider than 16
    // bits. Stereo s16 has the plain tag 1 and mono f32 the plain tag 3, while stereo s32 gets
    // 0xFFFE.
    const bool extensible = in.channels > 2 || (!isFloat && bits > 16);
    EXPECT_EQ(wav.formatTag, extensible ? 0xFFFE : (isFloat ? 3 : 1));
    if (extensible) {
        // In the extended form the tag no longer tells floats from integers, so the sub-format has
        // to.
        EXPECT_EQ(wav.subFormat, isFloat ? 3 : 1);
        EXPECT_EQ(wav.validBits, bits);
        // One speaker bit per channel: a 6-channel file needs a mask with exactly six bits set,
        // whichever they are.
        EXPECT_EQ(__builtin_popcount(wav.channelMask), in.channels) << "mask " << wav.channelMask;
    }
    EXPECT_EQ(wav.channels, in.channels);
    EXPECT_EQ(wav.rate, static_cast<uint32_t>(in.rate));
    EXPECT_EQ(wav.bits, bits);
    // One sample frame in bytes: 5 channels of s16 make 10. At 32000 Hz the byte rate below is
    // then 320000.
    EXPECT_EQ(wav.blockAlign, in.channels * bits / 8);
    EXPECT_EQ(wav.byteRate, wav.blockAlign * wav.rate);
    // The RIFF size leaves out the first 8 bytes of the file, the tag and the size field itself.
    EXPECT_EQ(wav.riffSize + 8, wav.fileSize);
    if (isFloat) {
        EXPECT_TRUE(wav.hasFact);
        // The fact chunk counts sample frames, not bytes and not single samples.
        EXPECT_EQ(wav.factFrames, wav.data.size() / wav.blockAlign);
    }

    // The samples, whole length, nothing missing at the end.
    size_t at = 0;
    // Checked apart from the contents so that a lost or added tail is reported in sample frames.
    EXPECT_EQ(wav.data.size(), expected->size())
        << "sample frames: " << wav.data.size() / wav.blockAlign << " rendered, "
        << expected->size() / wav.blockAlign << " decoded";
    EXPECT_TRUE(SamplesEqual(wav.data, *expected, isFloat, &at))
        << "first difference at byte " << at << " (sample frame " << at / (in.channels * bits / 8) << ")";

    // A real reader finds the same samples in the file.
    const auto reread = DecodeWithFfmpeg(dir, out, RawFormat(type));
    ASSERT_TRUE(reread.has_value()) << "ffmpeg cannot read " << out;
    EXPECT_TRUE(SamplesEqual(*reread, *expected, isFloat, &at))
        << "ffmpeg reads " << out << " differently at byte " << at;
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlayerRender, ::testing::ValuesIn(Inputs()),
                         [](const ::testing::TestParamInfo<Input>& info) {
                             return std::string(info.param.name);
                         });

// `source` rendered with --out: the WAV file, invalid when the player failed.
WavFile RenderToWav(TempDir& dir, const std::string& source) {
    // The name is fixed, so a second render in the same folder would replace the first.
    const std::string out = dir.File("render.wav");
    const RunResult play = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, source});
    EXPECT_TRUE(play.Exited(0)) << play.Describe();
    return ReadWav(out);
}

// --volume reaches the library: at 50 the device mixes at 64/128, so every
// 16-bit sample is halved, rounded toward zero.
TEST(PlayerRenderVolume, HalfVolumeHalvesEverySample) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string source = dir.File("tone.wav");
    ASSERT_TRUE(Generate(dir, source, 2, 44100, 0.6, {"-c:a", "pcm_s16le"}));
    const std::string out = dir.File("half.wav");
    const RunResult play = RunProgram(dir, {PlayerPath(), "--quiet", "--volume", "50", "--out", out, source});
    ASSERT_TRUE(play.Exited(0)) << play.Describe();
    const auto full = DecodeWithFfmpeg(dir, source, "s16le");
    ASSERT_TRUE(full.has_value());
    std::vector<uint8_t> halved(full->size());
    for (size_t i = 0; i + 1 < full->size(); i += 2) {
        // Samples are little-endian. The cast brings the sign back: the bytes FF FF give 65535,
        // which becomes -1.
        const int16_t s = static_cast<int16_t>((*full)[i] | ((*full)[i + 1] << 8));
        // Worked out in int, where division drops the fraction: -3 becomes -192 / 128 = -1.
        // Shifting right by one bit would give -2 and miss the expected rounding.
        const int16_t h = static_cast<int16_t>(s * 64 / 128);
        // Split again into low and high byte, so that the result can be compared with the file
        // byte for byte.
        halved[i] = static_cast<uint8_t>(h & 0xFF);
        halved[i + 1] = static_cast<uint8_t>((h >> 8) & 0xFF);
    }
    const WavFile wav = ReadWav(out);
    ASSERT_TRUE(wav.valid) << wav.problem;
    size_t at = 0;
    EXPECT_EQ(wav.data.size(), halved.size());
    EXPECT_TRUE(SamplesEqual(wav.data, halved, false, &at)) << "first difference at byte " << at;
}

// More channels than the library plays are folded down to 8.
TEST(PlayerRenderDownmix, TenChannelsPlayAsEight) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string source = dir.File("ten.wav");
    ASSERT_TRUE(Generate(dir, source, 10, 48000, 0.5, {"-c:a", "pcm_s16le"}));
    const WavFile wav = RenderToWav(dir, source);
    ASSERT_TRUE(wav.valid) << wav.problem;
    EXPECT_EQ(wav.channels, 8);
    EXPECT_EQ(wav.formatTag, 0xFFFE);
    // Half a second at 48000 Hz is 24000 frames; with 8 channels of 2 bytes that makes 384000
    // bytes.
    EXPECT_EQ(wav.data.size(), size_t{24000} * 8 * 2);
    // There is no reference decode for the mix, so this asks only that it is not silent.
    EXPECT_TRUE(std::any_of(wav.data.begin(), wav.data.end(), [](uint8_t b) { return b != 0; }));
}

// Regression: an odd layout of 10 channels was refused ("cannot convert the
// audio to 8 channels"): more than 8 channels mix down to the nearest layout
// of at most 8, here 7.1 with front centre pairs.
TEST(PlayerRenderDownmix, AnOddTenChannelLayoutMixesDownToTheNearestEight) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string source = dir.File("odd10.wav");
    // The filter fixes which ten speakers the source has. Eight of them have a place of their own
    // in the expected output; BC and SL have none.
    ASSERT_TRUE(
        Generate(dir, source, 10, 48000, 0.5,
                 {"-af", "aformat=channel_layouts=FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL", "-c:a", "pcm_s16le"}));
    const WavFile wav = RenderToWav(dir, source);
    ASSERT_TRUE(wav.valid) << wav.problem;
    EXPECT_EQ(wav.channels, 8);
    // The eight lowest bits of the WAV speaker mask stand for the eight speakers named in the
    // message.
    EXPECT_EQ(wav.channelMask, 0xFFu) << "FL FR FC LFE BL BR FLC FRC";
    EXPECT_EQ(wav.data.size(), size_t{24000} * 8 * 2);
    for (int channel = 0; channel < 8; ++channel) {
        bool sound = false;
        // A frame is 16 bytes, 8 channels of 2, so channel 3 is found at bytes 6 and 7, then 22
        // and 23, and so on. The loop ends at the first sample that is not zero.
        for (size_t at = static_cast<size_t>(channel) * 2; at + 1 < wav.data.size() && !sound; at += 16)
            sound = wav.data[at] != 0 || wav.data[at + 1] != 0;
        EXPECT_TRUE(sound) << "output channel " << channel << " is silent";
    }
}

// --out - writes the WAV file to standard output: with its sizes when that
// is a file, with "length unknown" through a pipe; both read back whole.
TEST(PlayerRenderStdout, OutDashWritesTheWavToStandardOutput) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string source = dir.File("tone.wav");
    ASSERT_TRUE(Generate(dir, source, 2, 44100, 0.7, {"-c:a", "pcm_s16le"}));
    const auto expected = DecodeWithFfmpeg(dir, source, "s16le");
    ASSERT_TRUE(expected.has_value());
    const std::string asFile = dir.File("file.wav");
    const std::string piped = dir.File("piped.wav");
    // Here standard output is the file itself, so the player can go back and fill in the sizes at
    // the end. The paths are passed as $0, $1 and $2 and need no escaping.
    ASSERT_TRUE(
        RunProgram(dir, {"sh", "-c", "\"$0\" --quiet --out - \"$1\" > \"$2\"", PlayerPath(), source, asFile})
            .Exited(0));
    // cat in between makes the player's standard output a pipe, which cannot be rewound. The shell
    // returns the status of cat, so the comparison of the samples at the end is what speaks for
    // the player.
    ASSERT_TRUE(RunProgram(dir, {"sh", "-c", "\"$0\" --quiet --out - \"$1\" | cat > \"$2\"", PlayerPath(),
                                 source, piped})
                    .Exited(0));
    const WavFile wav = ReadWav(asFile);
    ASSERT_TRUE(wav.valid) << wav.problem;
    EXPECT_TRUE(wav.data == *expected);
    const std::vector<uint8_t> streamed = ReadFile(piped);
    // Needed before bytes 40 to 44 are taken: iterators beyond the end of a shorter file would be
    // undefined.
    ASSERT_GT(streamed.size(), 44u);
    // In the plain 44-byte header of a 16-bit stereo file, the last four bytes are the size of the
    // data. All bits set marks the length as unknown.
    EXPECT_EQ(std::vector<uint8_t>(streamed.begin() + 40, streamed.begin() + 44),
              std::vector<uint8_t>(4, 0xFF))
        << "a pipe cannot take the sizes afterwards";
    // ffmpeg has to read on to the end of the file in spite of the unknown size, and find each
    // sample.
    const auto reread = DecodeWithFfmpeg(dir, piped, "s16le");
    ASSERT_TRUE(reread.has_value());
    EXPECT_TRUE(*reread == *expected);
}

// --start takes m:ss and h:mm:ss as it takes seconds.
TEST(PlayerRenderStart, ClockFormsStartWhereTheSecondsDo) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string source = dir.File("tone.flac");
    ASSERT_TRUE(Generate(dir, source, 2, 44100, 2.0, {"-c:a", "flac", "-sample_fmt", "s16"}));
    std::vector<std::vector<uint8_t>> renders;
    for (const char* start : {"1.25", "0:01.25", "0:00:01.250"}) {
        // Numbered by the renders so far: start0.wav, start1.wav, start2.wav.
        const std::string out = dir.File(std::string("start") + std::to_string(renders.size()) + ".wav");
        const RunResult play =
            RunProgram(dir, {PlayerPath(), "--quiet", "--start", start, "--out", out, source});
        // ASSERT, because the comparisons below index three renders and a failed run must not get
        // that far.
        ASSERT_TRUE(play.Exited(0)) << start << ": " << play.Describe();
        renders.push_back(ReadWav(out).data);
    }
    // 1.25 seconds is frame 55125 of 88200, so 33075 frames of 4 bytes remain. Without this size
    // check, three equally wrong renders would pass as equal.
    EXPECT_EQ(renders[0].size(), size_t{(88200 - 55125) * 4});
    EXPECT_TRUE(renders[0] == renders[1]);
    EXPECT_TRUE(renders[0] == renders[2]);
}

// One row for PlayerStart. The sources last 2 seconds, so start must be below that; the test stops
// when it is not.
struct StartCase {
    const char* name;
    std::vector<std::string> codec;
    const char* extension;
    int rate;
    int channels;
    const char* sampleType;
    double start;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Holds only the row; the folder is local to the test.
class PlayerStart : public ::testing::TestWithParam<StartCase> {};

// --start S: the first sample out is sample round(S x rate) of the full
// decode, and everything after it follows to the end.
TEST_P(PlayerStart, FirstSampleOutIsTheStartSample) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    const StartCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.File(std::string(c.name) + "." + c.extension);
    ASSERT_TRUE(Generate(dir, source, c.channels, c.rate, 2.0, c.codec));
    const std::string out = dir.File("start.wav");
    char start[32];
    // Fixed notation with six decimals, because the player refuses times with an exponent such as
    // 1e3. The starts in the table have at most six decimals, so none is changed by printing it.
    std::snprintf(start, sizeof start, "%.6f", c.start);
    const RunResult play = RunProgram(dir, {PlayerPath(), "--quiet", "--start", start, "--out", out, source});
    ASSERT_TRUE(play.Exited(0)) << play.Describe();

    const std::string type = c.sampleType;
    const auto full = DecodeWithFfmpeg(dir, source, RawFormat(type));
    ASSERT_TRUE(full.has_value());
    // Bytes in one sample frame: 2 channels of s16 make 4.
    const size_t block = static_cast<size_t>(c.channels * Bits(type) / 8);
    // Rounded to a whole frame first and then turned into bytes, so the cut never falls inside a
    // frame. For the u8 row, 1.0001 x 8000 is 8000.8 and gives frame 8001, where cutting off the
    // fraction would give 8000. For wav_s16, 32339.985 becomes frame 32340, byte 129360.
    const size_t first = static_cast<size_t>(std::llround(c.start * c.rate)) * block;
    // Guards the iterator below, which must not be moved past the end of the decode.
    ASSERT_LT(first, full->size());
    const std::vector<uint8_t> tail(full->begin() + static_cast<long>(first), full->end());
    const WavFile wav = ReadWav(out);
    ASSERT_TRUE(wav.valid) << wav.problem;
    size_t at = 0;
    // A size that is off by a few frames points at a wrong starting sample or a lost end; the
    // message gives both counts in frames.
    EXPECT_EQ(wav.data.size(), tail.size()) << "sample frames: " << wav.data.size() / block << " rendered, "
                                            << tail.size() / block << " expected";
    EXPECT_TRUE(SamplesEqual(wav.data, tail, type == "f32", &at)) << "first difference at byte " << at;
}

// Several starts fall between two samples, which tests the rounding. What a lossy decoder puts out
// depends on the packets before it, so the Vorbis and Opus rows show that a render begun in the
// middle still matches a decode from the beginning, both early and late in the file.
INSTANTIATE_TEST_SUITE_P(
    Starts, PlayerStart,
    ::testing::Values(StartCase{"wav_s16", {"-c:a", "pcm_s16le"}, "wav", 44100, 2, "s16", 0.733333},
                      StartCase{"wav_u8_odd_sample", {"-c:a", "pcm_u8"}, "wav", 8000, 1, "u8", 1.0001},
                      StartCase{
                          "flac24", {"-c:a", "flac", "-sample_fmt", "s32"}, "flac", 96000, 2, "s32", 1.2345},
                      StartCase{"vorbis", {"-c:a", "libvorbis"}, "ogg", 44100, 2, "f32", 0.8},
                      StartCase{"opus", {"-c:a", "libopus"}, "opus", 48000, 2, "f32", 0.3},
                      StartCase{"opus_late", {"-c:a", "libopus"}, "opus", 48000, 2, "f32", 1.5}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Regression: a render shorter than the renderer's first fill (half a
// second) waited 5 s for the next file, which only the thread inside that
// fill could give: one 10 ms file took 5-7 s, a 3 s one 0.12 s. Short
// renders go at the pace of long ones, and gapless: ten 10 ms files in one
// WAV hold every sample of each, in order. The bound is a hang guard.
TEST(PlayerRenderShort, FilesShorterThanAFillRenderAtOnceAndWhole) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    struct Case {
        const char* name;
        int files;
        double seconds;
    };
    for (const Case& c :
         {Case{"one_10ms", 1, 0.01}, Case{"ten_10ms", 10, 0.01}, Case{"three_300ms", 3, 0.3}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {PlayerPath(), "--quiet", "--out",
                                         dir.File(std::string(c.name) + ".wav")};
        std::vector<uint8_t> expected;
        for (int i = 0; i < c.files; ++i) {
            const std::string source = dir.File(std::string(c.name) + std::to_string(i) + ".wav");
            // Each file its own tone, so that order and joins show.
            ASSERT_TRUE(Generate(dir, source, 2, 44100, c.seconds, {"-c:a", "pcm_s16le"},
                                 "0.3*sin(" + std::to_string(300 + 40 * i) + "*2*PI*t)|0.2"));
            const auto decoded = DecodeWithFfmpeg(dir, source, "s16le");
            ASSERT_TRUE(decoded.has_value());
            expected.insert(expected.end(), decoded->begin(), decoded->end());
            args.push_back(source);
        }
        const auto started = std::chrono::steady_clock::now();
        const RunResult play = RunProgram(dir, args);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(play.Exited(0)) << play.Describe();
        EXPECT_LT(took, 2.0 * SlowFactor()) << "the render took " << took << " s";
        const WavFile wav = ReadWav(args[3]);
        ASSERT_TRUE(wav.valid) << wav.problem;
        size_t at = 0;
        EXPECT_EQ(wav.data.size(), expected.size());
        EXPECT_TRUE(SamplesEqual(wav.data, expected, false, &at)) << "first difference at byte " << at;
    }
}

}  // namespace
}  // namespace Kestro::Testing
