// kestro-play with several files: in order, gapless between files of one
// format (checked byte for byte through --out), from folders, playlists and
// standard input, looped, shuffled and cut with --start/--end/--length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

// Renders lists of generated files with the player and compares the samples byte for byte with
// ffmpeg's own decodes of the same files, joined in the order expected. Make creates an input,
// Decoded gives its reference, Joined builds the expected stream and Render gives the player's.
// The fixture holds the temporary folder and two counters that keep tones and output names apart
// within a test. Where no single WAV can hold the result, or a failure is expected, the tests run
// the player directly and look at its exit and messages.
class PlayerList : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    void SetUp() override {
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    }
    // Runs before the members are destroyed, which is the last moment to keep the folder with the
    // files of a failed test.
    void TearDown() override {
        if (HasFailure()) dir.Keep();
    }
    // A file of `seconds` whose samples say which file they belong to.
    std::string Make(const std::string& name, double seconds, int rate = 44100,
                     const std::vector<std::string>& codec = {"-c:a", "pcm_s16le"}) {
        const std::string path = dir.File(name);
        // Each file gets its own pitch: 297 for the first, 394 for the second, 491 for the third.
        // The right channel runs at one and a half times that, so files in the wrong order or
        // swapped channels change the bytes.
        const std::string tone = std::to_string(200 + 97 * ++made);
        EXPECT_TRUE(Generate(dir, path, 2, rate, seconds, codec,
                             "0.4*sin(" + tone + "*2*PI*t)|0.3*sin(" + tone + "*3*PI*t)"));
        return path;
    }
    // The reference for what the player should render. `format` must match the samples the player
    // writes for that file; a failed decode is reported and gives an empty result, so the test
    // goes on.
    std::vector<uint8_t> Decoded(const std::string& path, const std::string& format = "s16le") {
        const auto bytes = DecodeWithFfmpeg(dir, path, format);
        EXPECT_TRUE(bytes.has_value()) << path;
        return bytes.value_or(std::vector<uint8_t>{});
    }
    // Renders `args` (files and options) with --out; the WAV's samples.
    std::vector<uint8_t> Render(const std::vector<std::string>& args, RunResult* run = nullptr) {
        // A new name for each render, so a test can render several times and never reads the
        // result of an earlier run.
        const std::string out = dir.File("out" + std::to_string(++renders) + ".wav");
        std::vector<std::string> command = {PlayerPath(), "--quiet", "--out", out};
        command.insert(command.end(), args.begin(), args.end());
        const RunResult r = RunProgram(dir, command);
        // Handed over before the exit is checked, so the caller has the details of a failed run
        // too.
        if (run != nullptr) *run = r;
        if (!r.Exited(0)) {
            ADD_FAILURE() << r.Describe();
            return {};
        }
        const WavFile wav = ReadWav(out);
        EXPECT_TRUE(wav.valid) << wav.problem;
        return wav.data;
    }
    static std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    TempDir dir;
    int made = 0;
    int renders = 0;
};

// Files of one format play as one stream: their decodes back to back, not a
// sample of silence or overlap between them.
TEST_F(PlayerList, FilesOfOneFormatAreGaplessByteForByte) {
    const std::string a = Make("a.wav", 0.37);
    // "One format" is about the decoded samples and not the codec: FLAC kept to s16 at 44100 Hz
    // decodes to the same kind as the WAV files around it.
    const std::string b = Make("b.flac", 0.81, 44100, {"-c:a", "flac", "-sample_fmt", "s16"});
    const std::string c = Make("c.wav", 0.05);
    const std::vector<uint8_t> got = Render({a, b, c});
    const std::vector<uint8_t> expected = Joined({Decoded(a), Decoded(b), Decoded(c)});
    // Not an ASSERT, so that on a wrong length the next check still runs and says where the
    // streams part.
    EXPECT_EQ(got.size(), expected.size());
    size_t at = 0;
    EXPECT_TRUE(SamplesEqual(got, expected, false, &at)) << "first difference at byte " << at;
}

TEST_F(PlayerList, LossyFilesOfOneFormatAreGaplessToo) {
    const std::string a = Make("a.opus", 0.7, 48000, {"-c:a", "libopus"});
    const std::string b = Make("b.opus", 0.4, 48000, {"-c:a", "libopus"});
    const std::vector<uint8_t> got = Render({a, b});
    // Opus decodes to float samples, so the references are f32le. The encoder pads its streams,
    // and any padding left in at the join would make the render longer than the decodes.
    const std::vector<uint8_t> expected = Joined({Decoded(a, "f32le"), Decoded(b, "f32le")});
    size_t at = 0;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(SamplesEqual(got, expected, true, &at)) << "first difference at byte " << at;
}

// A WAV has one sample rate for the whole file, so 44100 and 48000 cannot share it. The refusal
// must leave no output, not even the first file's part.
TEST_F(PlayerList, OutRefusesFilesOfDifferentFormatsInOneLine) {
    const std::string a = Make("a.wav", 0.2, 44100);
    const std::string b = Make("b.wav", 0.2, 48000);
    const std::string out = dir.File("mixed.wav");
    const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, a, b});
    EXPECT_TRUE(r.Exited(1)) << r.Describe();
    EXPECT_NE(r.err.find("one format"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(FileSize(out), 0u) << "a file was written";
}

// A file that cannot be played is reported and skipped; the rest plays and
// the exit says that one was skipped.
TEST_F(PlayerList, AnUnplayableFileIsSkippedAndTheExitSaysSo) {
    const std::string a = Make("a.wav", 0.2);
    const std::string b = Make("b.wav", 0.3);
    RunResult run;
    const std::string out = dir.File("skip.wav");
    // The bad file stands between the good ones, so the render also shows that skipping it leaves
    // no gap.
    run = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, a, dir.Path() + "/missing.wav", b});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_NE(run.err.find("missing.wav"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line for the one file:\n" << run.err;
    EXPECT_TRUE(ReadWav(out).data == Joined({Decoded(a), Decoded(b)}));
}

TEST_F(PlayerList, FoldersAndPlaylistsExpandInOrder) {
    // The destructor removes the subfolder when the body ends, also after a failed ASSERT, and so
    // before the fixture's TearDown. The quotes keep a path with spaces in one piece.
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    } album{dir.Path() + "/album"};
    ASSERT_EQ(::mkdir(album.path.c_str(), 0755), 0);
    // The names tell number order from plain text order: 2 must come before 10, though the
    // character '1' sorts before '2'.
    const std::string two = Make("album/2 two.wav", 0.2);
    const std::string ten = Make("album/10 ten.wav", 0.3);
    std::ofstream(dir.File("album/notes.txt")) << "not audio";
    const std::string one = Make("one.wav", 0.1);
    // Holds the header, a comment, a blank line, a file and a folder. Only the last two may yield
    // audio, and notes.txt in the folder must be passed over without an error, as Render demands
    // exit 0.
    std::ofstream(dir.File("list.m3u8")) << "#EXTM3U\n# a comment\none.wav\n\nalbum\n";
    EXPECT_TRUE(Render({dir.Path() + "/list.m3u8"}) == Joined({Decoded(one), Decoded(two), Decoded(ten)}));
}

TEST_F(PlayerList, StandardInputPlaysAsDash) {
    const std::string a = Make("a.flac", 0.6, 44100, {"-c:a", "flac", "-sample_fmt", "s16"});
    const std::string out = dir.File("stdin.wav");
    const RunResult r =
        RunProgram(dir, {"sh", "-c", "cat \"$1\" | \"$0\" --quiet --out \"$2\" -", PlayerPath(), a, out});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_TRUE(ReadWav(out).data == Decoded(a));
}

TEST_F(PlayerList, LoopPlaysTheListNTimes) {
    const std::string a = Make("a.wav", 0.2);
    const std::string b = Make("b.wav", 0.1);
    const std::vector<uint8_t> once = Joined({Decoded(a), Decoded(b)});
    // The count must be joined with an equals sign: --loop alone means for ever, and a 3 after a
    // space would be taken for a file.
    EXPECT_TRUE(Render({"--loop=3", a, b}) == Joined({once, once, once}));
    EXPECT_TRUE(Render({"--loop=1", a, b}) == once);
}

// Regression: a file that failed was tried, and reported, on every round
// again. It is reported once, the rest of the list loops, and the exit says
// a file was skipped.
TEST_F(PlayerList, AFileThatFailedIsNotTriedAgainOnTheNextRounds) {
    const std::string a = Make("a.wav", 0.1);
    const std::string missing = dir.File("3");
    const std::string out = dir.File("loop.wav");
    const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", "--loop=3", "--out", out, missing, a});
    EXPECT_TRUE(r.Exited(1)) << r.Describe();
    // Three rounds over the missing file, yet one line in all.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::vector<uint8_t> once = Decoded(a);
    EXPECT_TRUE(ReadWav(out).data == Joined({once, once, once}));
}

TEST_F(PlayerList, ShufflePlaysEachFileOnceInSomeOrder) {
    const std::vector<std::string> files = {Make("a.wav", 0.1), Make("b.wav", 0.15), Make("c.wav", 0.2),
                                            Make("d.wav", 0.25)};
    std::vector<std::vector<uint8_t>> decodes;
    for (const std::string& f : files) decodes.push_back(Decoded(f));
    std::vector<std::string> args = {"--shuffle"};
    args.insert(args.end(), files.begin(), files.end());
    // Render reports a failed run by itself; the empty result then matches no order below either.
    const std::vector<uint8_t> got = Render(args);
    // The lengths differ, so the render's cut points say the order.
    std::vector<size_t> order = {0, 1, 2, 3};
    bool found = false;
    // next_permutation stops after the last order in sorting sequence, so `order` must start
    // sorted for all 24 to be tried. The loop ends early at the first match.
    do {
        std::vector<std::vector<uint8_t>> parts;
        for (size_t i : order) parts.push_back(decodes[i]);
        found = got == Joined(parts);
    } while (!found && std::next_permutation(order.begin(), order.end()));
    EXPECT_TRUE(found) << "the render is not the files in any order";
}

// --start, --end and --length cut every file, on the exact sample.
TEST_F(PlayerList, StartEndAndLengthCutEachFile) {
    const std::string a = Make("a.wav", 1.0);
    const std::string b = Make("b.wav", 0.8);
    // Takes positions in frames and turns them into bytes, 4 for each 16-bit stereo frame. `to` is
    // held to the end of the file; `from` is not, so it must lie inside.
    auto cut = [&](const std::string& path, size_t from, size_t to) {
        const std::vector<uint8_t> all = Decoded(path);
        return std::vector<uint8_t>(all.begin() + static_cast<long>(from * 4),
                                    all.begin() + static_cast<long>(std::min(to * 4, all.size())));
    };
    // At 44100 Hz, 0.25 s is frame 11025 and 0:00.5 is frame 22050. This also covers the form with
    // minutes.
    EXPECT_TRUE(Render({"--start", "0.25", "--end", "0:00.5", a, b}) ==
                Joined({cut(a, 11025, 22050), cut(b, 11025, 22050)}));
    // --length counts from the start point: 22050 + 0.2 * 44100 = 30870.
    EXPECT_TRUE(Render({"--start", "0.5", "--length", "0.2", a}) == cut(a, 22050, 30870));
    // b has only 35280 frames, fewer than the 39690 of 0.9 s, so it must play whole and without an
    // error.
    EXPECT_TRUE(Render({"--end", "0.9", a, b}) == Joined({cut(a, 0, 39690), cut(b, 0, 39690)}));
}

// A file in another format plays after the one before, the renderer opened
// again on it.
TEST_F(PlayerList, FilesOfDifferentFormatsPlayOneAfterTheOther) {
    const std::string a = Make("a.wav", 0.3, 44100);
    const std::string b = Make("b.wav", 0.3, 22050);
    // Played through a device and not --out, which refuses mixed rates. With no samples to
    // compare, the exit and an empty standard error are the evidence.
    const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", a, b}, {{"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.err, "");
}

TEST_F(PlayerList, AudioDriverPicksSdlsDriver) {
    const std::string a = Make("a.wav", 0.2);
    const RunResult played =
        RunProgram(dir, {PlayerPath(), "--quiet", "--audio-driver", "dummy", a}, {{"SDL_AUDIODRIVER", ""}});
    EXPECT_TRUE(played.Exited(0)) << played.Describe();
    // The made-up name must come back in quotes, so the user sees which driver was refused. The
    // exit is 1 and not the 2 of a usage error.
    const RunResult missing = RunProgram(dir, {PlayerPath(), "--quiet", "--audio-driver", "kestro-none", a});
    EXPECT_TRUE(missing.Exited(1)) << missing.Describe();
    EXPECT_NE(missing.err.find("'kestro-none'"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace Kestro::Testing
