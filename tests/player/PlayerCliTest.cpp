// kestro-play's options and its answers to bad input: one clear line on
// standard error and a non-zero exit, never a crash or a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {
namespace {

// Runs the player as a child process and judges it from outside, by exit status, output streams
// and the files it leaves. Tests build their inputs in their own TempDir, and those that need
// ffmpeg to make them mostly skip when the tool is absent. Bad usage must exit 2, while input that
// fails later is held to a non-zero exit or to 1. The bad inputs form a table: gtest makes one
// test of each row, whose `make` builds the input just before the run. Two tests start the player
// without waiting for it, to count its wake-ups and to stop it with a signal.
TEST(PlayerOptions, HelpNamesEveryOptionAndTheKeys) {
    TempDir dir;
    const RunResult r = RunProgram(dir, {PlayerPath(), "--help"});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    for (const char* word :
         {"Usage", "FILE", "--volume", "--start", "--end", "--length", "--out", "--loop", "--shuffle",
          "--audio-driver", "--plugin", "--quiet", "--version", "space", "quit"})
        EXPECT_NE(r.out.find(word), std::string::npos) << "--help does not mention " << word << ":\n"
                                                       << r.out;
    // Help that was asked for is an answer, not an error, so it belongs on standard output alone
    // and can be piped.
    EXPECT_EQ(r.err, "");
}

// The whole output is compared, so an extra line, such as a library's version, fails the test as
// much as a wrong number does.
TEST(PlayerOptions, VersionPrintsTheProjectVersion) {
    TempDir dir;
    const RunResult r = RunProgram(dir, {PlayerPath(), "--version"});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.out, std::string("kestro-play ") + KESTRO_PLAY_VERSION + "\n");
}

// Regression: usage errors exited 105 or 109 (CLI11's codes), and --start
// answered -5 and abc with the largest double, 300 digits long.
TEST(PlayerOptions, UsageErrorsExitTwoWithOneShortLine) {
    TempDir dir;
    // Each row holds the arguments after the program and a piece of text that the error line must
    // contain. No row creates x.wav, so the expected text has to come from the check of the
    // options and not from opening the file.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{}, "FILE"},
        {{"--volume", "101", "x.wav"}, "--volume"},
        {{"--volume", "loud", "x.wav"}, "--volume"},
        {{"--no-such-option", "x.wav"}, "--no-such-option"},
        {{"--start", "-5", "x.wav"}, "'-5' is not a time"},
        {{"--start", "abc", "x.wav"}, "'abc' is not a time"},
        {{"--start", "nan", "x.wav"}, "'nan' is not a time"},
        {{"--start", "inf", "x.wav"}, "'inf' is not a time"},
        {{"--start", "1:75", "x.wav"}, "'1:75' is not a time"},
        {{"--end", "1e3", "x.wav"}, "'1e3' is not a time"},
        {{"--start", "10", "--end", "0:05", "x.wav"}, "--end must come after --start"},
        {{"--loop=0", "x.wav"}, "'0' is not a count"},
        {{"--loop", "--out", "y.wav", "x.wav"}, "--out cannot hold a list that loops for ever"},
        {{"--audio-driver", "dummy", "--out", "y.wav", "x.wav"}, "--audio-driver"},
        // Regression: each of these was taken, or answered beside the point.
        {{"--volume", "abc", "x.wav"}, "'abc' is not a number"},
        {{"--device-timeout", "soon", "x.wav"}, "'soon' is not a number"},
        {{"--length", "0", "x.wav"}, "--length must be more than 0"},
        {{"--plugin", "", "x.wav"}, "--plugin"},
        {{"--loop", "3", "x.wav"}, "--loop=3"},
        {{"--audio-driver", "disk", "x.wav"}, "--out FILE.wav"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = {PlayerPath()};
        // The row's arguments go in as separate strings, with no shell between, so an empty one
        // such as the value of --plugin reaches the player as it is.
        args.insert(args.end(), r.args.begin(), r.args.end());
        const RunResult run = RunProgram(dir, args);
        std::string line;
        for (const auto& a : r.args) line += a + " ";
        // All rows share one test, so the trace is what names the failing command line in the
        // report.
        SCOPED_TRACE(line);
        // Exit 2 is kept for usage errors; a file that cannot be played gives 1 in the other
        // tests.
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        // rfind with position 0 can only match at the very start, so this is a test for a prefix.
        EXPECT_EQ(run.err.rfind("kestro-play: ", 0), 0u) << run.err;
        // The first newline must also be the last character: a second line, or a last line without
        // its newline, fails here. An empty text would pass, as npos equals 0 - 1 in size_t, but
        // the prefix check above catches that.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line:\n" << run.err;
        // The bound keeps a message from printing a huge number in full, such as a double of 300
        // digits.
        EXPECT_LT(run.err.size(), 160u) << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    }
}

// Regression: an option given twice failed ("At Most 1 required but
// received 2"). The last one wins, as in mpv.
TEST(PlayerOptions, AnOptionGivenTwiceTakesItsLastValue) {
    TempDir dir;
    const std::string first = dir.File("first.wav");
    const std::string last = dir.File("last.wav");
    // -q is a flag and the others take a value; both kinds must stand being repeated. Each
    // repeated value differs from the first, so the result shows which one was used.
    const RunResult r =
        RunProgram(dir, {PlayerPath(), "-q", "-q", "--volume", "1", "--volume", "100", "--length", "5",
                         "--length", "0.5", "--out", first, "--out", last, KESTRO_SAMPLE_PATH});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    // Opening the first --out and then dropping it would leave a stray file, so it must not exist
    // at all.
    EXPECT_NE(::access(first.c_str(), F_OK), 0) << "the first --out was written";
    const WavFile sample = ReadWav(KESTRO_SAMPLE_PATH);
    const WavFile rendered = ReadWav(last);
    ASSERT_TRUE(sample.valid && rendered.valid);
    // Half a second in bytes: 22050 frames of 2 channels of 2 bytes each, so 22050 * 4 = 88200.
    // Had --length 5 won, the render would be longer than that.
    const size_t half = 44100 / 2 * 4;
    // An ASSERT, since std::equal below walks the whole render and takes it that the sample has as
    // many bytes.
    ASSERT_EQ(rendered.data.size(), half);
    EXPECT_TRUE(std::equal(rendered.data.begin(), rendered.data.end(), sample.data.begin()));
}

// "help" in place of a driver's name asks for the list, so no FILE is needed and the exit is 0.
TEST(PlayerOptions, AudioDriverHelpListsTheDrivers) {
    TempDir dir;
    const RunResult r = RunProgram(dir, {PlayerPath(), "--audio-driver", "help"});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    // The newline is part of the search, so each name must end its line and cannot be just a word
    // inside a sentence.
    for (const char* driver : {"dummy\n", "disk\n"})
        EXPECT_NE(r.out.find(driver), std::string::npos) << r.out;
}

// The context switches of the player's main thread so far (its id is the
// process's): each one is the thread going to sleep, or being put off the CPU.
long MainThreadSwitches(int pid) {
    // On Linux this file gives the switch counts of the main thread alone, so the player's
    // decoding or audio threads do not add to them. If it cannot be opened, the loop finds nothing
    // and the result is 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    // Both kinds are added up. A line such as "voluntary_ctxt_switches:", a tab and 12 is cut
    // after the colon, and stol skips the tab and adds 12.
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// Regression: without a status line the main loop still woke four times a
// second to look at the clock. While the renderer takes frames (its clock
// runs), nothing changes that the loop must see: it sleeps until a key, a
// signal, the source, the end, or a spell without frames.
TEST(PlayerOptions, QuietPlayerSleepsWhileItPlays) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string input = dir.File("tone.wav");
    // Four seconds leave room on both sides of the measurement: one second to start, two to
    // measure, and about one more before the stream ends and wakes the loop.
    ASSERT_TRUE(Generate(dir, input, 2, 44100, 4.0, {"-c:a", "pcm_s16le"}));
    // Started without waiting, because the counts must be read while the player runs. SDL's dummy
    // driver needs no sound card.
    ChildProcess child = ChildProcess::Start({PlayerPath(), "--quiet", input}, {{"SDL_AUDIODRIVER", "dummy"}},
                                             dir.File("out"), dir.File("err"));
    ASSERT_TRUE(child.Started()) << child.StartError();
    // In steady play from a second in: a window of two seconds (the old loop
    // woke 8 times in it); the stream's end comes after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = MainThreadSwitches(child.Id());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after = MainThreadSwitches(child.Id());
    // The player's end is checked before the counts are compared. One that died early would show
    // no switches in the window and would otherwise pass as a quiet one.
    const std::optional<ExitStatus> status = child.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value() && status->Exited(0))
        << DescribeStatus(status) << ReadText(dir.File("err"));
    // The counter holds forced switches too, which a busy machine can cause, so two are allowed;
    // waking four times a second would give 8.
    EXPECT_LE(after - before, 2) << "the main thread woke " << after - before << " times in 2 s of play";
}

// The sample the set-up plays is made by the build and plays to its end.
TEST(PlayerOptions, BuildSamplePlays) {
    TempDir dir;
    ASSERT_EQ(::access(KESTRO_SAMPLE_PATH, R_OK), 0) << "no sample at " << KESTRO_SAMPLE_PATH;
    const std::string out = dir.File("chord.wav");
    // No --start, --end or --length here, so the render has to hold the whole sample.
    const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", "--out", out, KESTRO_SAMPLE_PATH});
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    const WavFile sample = ReadWav(KESTRO_SAMPLE_PATH);
    const WavFile rendered = ReadWav(out);
    ASSERT_TRUE(sample.valid && rendered.valid);
    // Three seconds of 16-bit stereo: 44100 * 4 * 3 = 529200 bytes. The floor also keeps an empty
    // sample from equalling an empty render.
    EXPECT_GE(sample.data.size(), size_t{44100} * 4 * 3) << "the sample should last a few seconds";
    EXPECT_TRUE(sample.data == rendered.data);
}

// One row of the bad-input table: how to make the input, the environment to run in and what the
// error must say. It holds a function and not a path, because the rows are built when gtest
// registers the tests, before the test's own TempDir exists.
struct BadInput {
    // Becomes the last part of the gtest name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Makes the input in `dir`, returns the arguments after the program.
    std::function<std::vector<std::string>(TempDir&)> make;
    // Set for the player's run only; `make` does not see it.
    std::map<std::string, std::string> env;
    std::vector<const char*> message;  // each must appear in the error line
};

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before the path is returned. The string is written by its length, zero bytes
// included, and an empty one still creates the file.
std::string WriteBytes(TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A playable 16-bit stereo file of 0.3 s, for the cases where something other than the input is at
// fault. It needs ffmpeg.
std::string Tone(TempDir& dir, const std::string& name) {
    const std::string path = dir.File(name);
    Generate(dir, path, 2, 44100, 0.3, {"-c:a", "pcm_s16le"});
    return path;
}

// Rows run from inputs that cannot be opened, through ones that cannot be decoded, to devices and
// targets that fail. For the later ones the file itself is good, so that the error must come from
// the part under test.
std::vector<BadInput> BadInputs() {
    return {
        {"missing_file",
         [](TempDir& d) { return std::vector<std::string>{d.Path() + "/none.wav"}; },
         {},
         {"none.wav", "No such file"}},
        {"folder_without_audio",
         [](TempDir& d) { return std::vector<std::string>{d.Path()}; },
         {},
         {"no audio files"}},
        {"not_media",
         [](TempDir& d) {
             std::string noise;
             // A fixed seed gives the same noise on every run and machine, as uint32_t wraps at
             // 2^32. The shift by 24 keeps the top byte, since the low bits of such a generator
             // repeat after a few steps.
             uint32_t x = 12345;
             for (int i = 0; i < 65536; ++i)
                 noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
             return std::vector<std::string>{WriteBytes(d, "noise.wav", noise)};
         },
         {},
         {"noise.wav", "not a media file"}},
        {"no_audio_stream",
         [](TempDir& d) {
             // A sound media file with only a picture stream, so it opens as media and fails on
             // the search for audio.
             const std::string path = d.File("video.mkv");
             RunProgram(d, {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=d=0.2:s=64x48", "-c:v", "mpeg4", path});
             return std::vector<std::string>{path};
         },
         {},
         {"video.mkv", "no audio stream"}},
        // Regression: an empty or a text file named .mp3 got "Invalid argument".
        {"empty_mp3",
         [](TempDir& d) { return std::vector<std::string>{WriteBytes(d, "empty.mp3", "")}; },
         {},
         {"empty.mp3", "not a media file FFmpeg can read"}},
        {"text_named_mp3",
         [](TempDir& d) {
             return std::vector<std::string>{WriteBytes(d, "words.mp3", "hello, this is text\n")};
         },
         {},
         {"words.mp3", "not a media file FFmpeg can read"}},
        {"dev_null",
         [](TempDir&) { return std::vector<std::string>{"/dev/null"}; },
         {},
         {"/dev/null", "not a media file FFmpeg can read"}},
        {"undecodable",
         [](TempDir& d) {
             // A real FLAC header and stream description, then noise.
             const std::string flac = d.File("good.flac");
             Generate(d, flac, 2, 44100, 0.5, {"-c:a", "flac"});
             std::vector<uint8_t> bytes = ReadFile(flac);
             // The min makes this a cut only: resize on a shorter file would pad it with zeros.
             bytes.resize(std::min<size_t>(bytes.size(), 8192));
             uint32_t x = 777;
             for (int i = 0; i < 200000; ++i)
                 bytes.push_back(static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24));
             // The real start lets the file be recognised and opened, so the error must come from
             // decoding and not say "not a media file".
             return std::vector<std::string>{
                 WriteBytes(d, "broken.flac", std::string(bytes.begin(), bytes.end()))};
         },
         {},
         {"broken.flac", "cannot decode"}},
        {"no_sound_device",
         [](TempDir& d) { return std::vector<std::string>{Tone(d, "tone.wav")}; },
         {{"SDL_AUDIODRIVER", "kestro-no-such-driver"}},
         {"no sound device", "kestro-no-such-driver", "--out", "--audio-driver"}},
        {"missing_plugin",
         [](TempDir& d) {
             // The tone is playable, so the missing library is the only thing left to complain
             // about.
             return std::vector<std::string>{"--plugin", d.Path() + "/libNone.so", Tone(d, "tone.wav")};
         },
         {},
         {"libNone.so", "plugin"}},
        {"plugin_without_entry",
         [](TempDir& d) {
             // A real shared library that is not the plugin.
             return std::vector<std::string>{"--plugin", "libm.so.6", Tone(d, "tone.wav")};
         },
         {},
         {"libm.so.6", "CreateAudioOutputDevice"}},
        {"device_cannot_be_made",
         [](TempDir& d) {
             return std::vector<std::string>{"--plugin", KESTRO_FAKE_PLUGIN_PATH, Tone(d, "tone.wav")};
         },
         {{"KESTRO_FAKE_PLUGIN", "throw"}},
         {"cannot create the audio output device", "CreateSoundLib FAILED", "--out"}},
        {"format_refused",
         [](TempDir& d) {
             return std::vector<std::string>{"--plugin", KESTRO_FAKE_PLUGIN_PATH, Tone(d, "tone.wav")};
         },
         {{"KESTRO_FAKE_PLUGIN", "refuse"}},
         {"refused the stream format", "44100 Hz, 2 ch, s16"}},
        {"rate_below_what_devices_play",
         [](TempDir& d) {
             const std::string path = d.File("low.wav");
             // The file decodes well; only its rate is out of range. The row shows that --out
             // refuses what a device would refuse, though a WAV could hold it.
             Generate(d, path, 1, 2000, 0.3, {"-c:a", "pcm_s16le"});
             return std::vector<std::string>{"--out", d.File("x.wav"), path};
         },
         {},
         {"refused the stream format", "2000 Hz, 1 ch, s16"}},
        {"rate_above_what_devices_play",
         [](TempDir& d) {
             const std::string path = d.File("high.wav");
             // The other end of the range. 0.1 s at this rate is already 100000 frames, so the
             // file is kept short.
             Generate(d, path, 1, 1000000, 0.1, {"-c:a", "pcm_s16le"});
             return std::vector<std::string>{"--out", d.File("x.wav"), path};
         },
         {},
         {"refused the stream format", "1000000 Hz, 1 ch, s16"}},
        {"device_without_renderer",
         [](TempDir& d) {
             return std::vector<std::string>{"--plugin", KESTRO_FAKE_PLUGIN_PATH, Tone(d, "tone.wav")};
         },
         {{"KESTRO_FAKE_PLUGIN", "norenderer"}},
         {"no renderer"}},
        {"start_past_the_end",
         [](TempDir& d) {
             // The tone lasts 0.3 s, so a start at 5 s leaves nothing to play, which must be an
             // error and not an empty WAV.
             return std::vector<std::string>{"--start", "5", "--out", d.File("x.wav"), Tone(d, "tone.wav")};
         },
         {},
         {"--start", "past the end"}},
        {"unwritable_out",
         [](TempDir& d) {
             // None of the folders on the way exist, and the player is expected to report that,
             // not to create them.
             return std::vector<std::string>{"--out", d.Path() + "/no/such/dir/x.wav", Tone(d, "tone.wav")};
         },
         {},
         {"cannot write", "x.wav"}},
    };
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BadInput.
// Without it, a failing case is printed as the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class PlayerBadInput : public ::testing::TestWithParam<BadInput> {};

// Each run builds the input, plays it and holds the answer to one form: nothing on standard
// output, and one prefixed line on standard error that has all the row's words.
TEST_P(PlayerBadInput, ExitsNonZeroWithOneClearLine) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    const BadInput& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {PlayerPath(), "--quiet"};
    // Called here and not in the table, so the files land in this test's own folder and go away
    // with it.
    const std::vector<std::string> rest = c.make(dir);
    args.insert(args.end(), rest.begin(), rest.end());
    const RunResult r = RunProgram(dir, args, c.env, std::chrono::seconds(30));
    ASSERT_TRUE(r.ExitedNonZero()) << r.Describe();
    EXPECT_EQ(r.out, "");
    // Must come before the newline check: on an empty text, find gives npos and size() - 1 wraps
    // round to the same value, so that check would pass.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    EXPECT_EQ(r.err.rfind("kestro-play: ", 0), 0u) << r.err;
    // The words are looked for one by one, so the wording between them may change without touching
    // the table.
    for (const char* word : c.message)
        EXPECT_NE(r.err.find(word), std::string::npos) << "no \"" << word << "\" in " << r.err;
}

TEST(PlayerBadInputAsUser, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string path = Tone(dir, "locked.wav");
    // Mode 0 takes away the owner's right to read as well. Deleting the file still works, since
    // that depends on the folder's permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const RunResult r = RunProgram(dir, {PlayerPath(), "--quiet", path});
    EXPECT_TRUE(r.ExitedNonZero()) << r.Describe();
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             // Gives names such as
                             // Cases/PlayerBadInput.ExitsNonZeroWithOneClearLine/missing_file,
                             // which can be picked with a filter; by default the cases would only
                             // be numbered.
                             return std::string(info.param.name);
                         });

// Regression: --out onto its own input cut the file short and exited 0 (a
// .flac given as both became a truncated WAV). However the name leads to
// the input, the render is refused before anything is written.
TEST(PlayerOut, RefusesToWriteOverItsOwnInput) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    const std::string input = Tone(dir, "song.wav");
    // Read before the first run, as the reference that every row is compared with.
    const std::vector<uint8_t> original = ReadFile(input);
    const std::string link = dir.File("link.wav");
    const std::string hard = dir.File("hard.wav");
    ASSERT_EQ(::symlink(input.c_str(), link.c_str()), 0);
    // The :: is needed: the local string `link` hides the function of that name. A hard link has a
    // path of its own that leads to the same file, so comparing names or resolving symbolic links
    // cannot find it out.
    ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
    // The last part of the folder's path. For /tmp/abc it is abc, and the row below becomes
    // /tmp/abc/../abc/song.wav.
    const std::string folder = dir.Path().substr(dir.Path().rfind('/') + 1);
    const struct {
        const char* name;
        std::string out;
    } rows[] = {
        {"the same name", input},
        {"a symbolic link to it", link},
        {"a hard link to it", hard},
        {"a path round about", dir.Path() + "/../" + folder + "/song.wav"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const RunResult run = RunProgram(dir, {PlayerPath(), "--quiet", "--out", r.out, input});
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // Checked after each row, because the rows share the one input and damage would otherwise
        // be blamed on a later row.
        EXPECT_TRUE(ReadFile(input) == original) << "the input was changed";
    }
}

// A render stopped half way (here by SIGTERM) leaves the file that had the
// target's name as it was, and nothing else beside it.
TEST(PlayerOut, AnInterruptedRenderLeavesTheTargetAsItWas) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    // The target gets a folder to itself, so that its listing shows the target and what the player
    // puts beside it, and not the input or the captured output.
    TempDir outDir;
    const std::string input = dir.File("long.wav");
    ASSERT_TRUE(Generate(dir, input, 2, 44100, 20.0, {"-c:a", "pcm_s16le"}));
    const std::string target = outDir.File("keep.wav");
    std::ofstream(target) << "the old contents";
    // Paced, so that the render is surely under way when the signal comes.
    ChildProcess child =
        ChildProcess::Start({PlayerPath(), "--quiet", "--out", target, input},
                            {{"KESTRO_PLAY_DISK_DELAY_MS", "5"}}, dir.File("out"), dir.File("err"));
    ASSERT_TRUE(child.Started()) << child.StartError();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // -A lists names that start with a dot, as the temporary file's does. The target
            // itself, keep.wav, does not match the text searched for, which has a dot on both
            // sides.
            const RunResult ls = RunProgram(dir, {"ls", "-A", outDir.Path()});
            return ls.out.find(".keep.wav.") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << "no temporary file beside the target";
    ::kill(child.Id(), SIGTERM);
    const std::optional<ExitStatus> status = child.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    // The process must be seen to die of the signal. Cleaning up and then exiting with a code,
    // even 143, would hide from a calling shell that it was stopped.
    EXPECT_TRUE(!status->exited && status->signal == SIGTERM) << DescribeStatus(status);
    EXPECT_EQ(ReadText(target), "the old contents");
    const RunResult ls = RunProgram(dir, {"ls", "-A", outDir.Path()});
    // The exact listing covers both halves: the target is still there and the temporary file is
    // gone.
    EXPECT_EQ(ls.out, "keep.wav\n") << "left beside the target";
}

// No temporary recording is left behind, whatever the outcome.
TEST(PlayerOut, LeavesNoTemporaryFiles) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    TempDir dir;
    TempDir tmp;
    const std::string tone = Tone(dir, "tone.wav");
    // Points the player's temporary folder at an empty one of our own, where anything left behind
    // stands out.
    const std::map<std::string, std::string> env = {{"TMPDIR", tmp.Path()}};
    EXPECT_TRUE(RunProgram(dir, {PlayerPath(), "--quiet", "--out", dir.File("a.wav"), tone}, env).Exited(0));
    // The folder `none` does not exist, so this run fails. The listing comes after both runs and
    // so covers success and failure at once.
    EXPECT_TRUE(RunProgram(dir, {PlayerPath(), "--quiet", "--out", dir.Path() + "/none/a.wav", tone}, env)
                    .ExitedNonZero());
    const RunResult ls = RunProgram(dir, {"ls", "-A", tmp.Path()});
    EXPECT_EQ(ls.out, "") << "left in TMPDIR: " << ls.out;
}

}  // namespace
}  // namespace Kestro::Testing
