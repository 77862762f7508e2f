// The terminal interface, driven in tmux: keys sent with send-keys, the
// screen read with capture-pane. SDL's dummy driver plays in real time
// without a sound device. Each case checks that the terminal's settings
// (stty -g) are the same after the player as before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/player/support/HttpServer.h"
#include "tests/player/support/PlayerTestSupport.h"
#include "tests/player/support/TmuxPane.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

struct Status {
    int64_t tenths;  // position in tenths of a second
    int volume;
    bool muted;
    bool paused;
    bool ended;
};

// The time that ends just before `at` in `text` ("1:02.3" or "1:00:02.3"),
// in tenths; -1 when there is none.
int64_t ClockBefore(const std::string& text, size_t at) {
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    // ...m:ss.t: a tenth, a dot, two seconds digits, a colon, then digits.
    if (at < 6 || !digit(at - 1) || text[at - 2] != '.' || !digit(at - 3) || !digit(at - 4) ||
        text[at - 5] != ':')
        return -1;
    size_t from = at - 5;
    while (from > 0 && digit(from - 1)) --from;
    if (from == at - 5) return -1;
    int64_t minutes = std::stoll(text.substr(from, at - 5 - from));
    if (from >= 2 && text[from - 1] == ':' && digit(from - 2)) {  // hours before the minutes
        size_t h = from - 1;
        while (h > 0 && digit(h - 1)) --h;
        minutes += 60 * std::stoll(text.substr(h, from - 1 - h));
    }
    const int64_t seconds = std::stoll(text.substr(at - 4, 2));
    return (minutes * 60 + seconds) * 10 + (text[at - 1] - '0');
}

// The status line, "2/3 Name  [###---] 0:01.3 / 0:12.0  vol 100  playing",
// or what is left of it on a narrow terminal; the last one on the screen.
std::optional<Status> ParseStatus(const std::string& screen) {
    std::optional<Status> last;
    for (size_t at = screen.find(" / "); at != std::string::npos; at = screen.find(" / ", at + 1)) {
        const int64_t tenths = ClockBefore(screen, at);
        if (tenths < 0) continue;
        const std::string rest = screen.substr(at, screen.find('\n', at) - at);
        Status s{tenths, -1, false, false, false};
        const size_t vol = rest.find("  vol ");
        if (vol != std::string::npos) s.volume = std::atoi(rest.c_str() + vol + 6);
        s.muted = rest.find("(muted)") != std::string::npos;
        s.paused = rest.find("  paused") != std::string::npos;
        s.ended = rest.find("  ended") != std::string::npos;
        last = s;
    }
    return last;
}

// Status lines on the screen: more than one means the line wrapped or scrolled.
int StatusLines(const std::string& screen) {
    int lines = 0;
    for (size_t at = screen.find(" / "); at != std::string::npos; at = screen.find(" / ", at + 1))
        lines += ClockBefore(screen, at) >= 0 ? 1 : 0;
    return lines;
}

// The longest line of the screen, in bytes (the status line is ASCII here).
size_t Widest(const std::string& screen) {
    size_t widest = 0;
    size_t from = 0;
    while (from <= screen.size()) {
        size_t end = screen.find('\n', from);
        if (end == std::string::npos) end = screen.size();
        size_t length = end - from;
        while (length > 0 && screen[from + length - 1] == ' ') --length;
        widest = std::max(widest, length);
        from = end + 1;
    }
    return widest;
}

// The player in a tmux pane, inside a shell that records the terminal's
// settings around it and stays, so the pane can still be read once the
// player has gone. Its trap keeps it alive through Ctrl-C (a handler,
// unlike an ignore, is not passed on to the player).
class PlayerTui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
        wav = dir.File("tone.wav");
        ASSERT_TRUE(Generate(dir, wav, 2, 44100, 12.0, {"-c:a", "pcm_s16le"}));
        before = dir.File("stty-before");
        after = dir.File("stty-after");
        rc = dir.File("rc");
        if (startByDefault) StartPlaying(wav);
    }
    void TearDown() override {
        if (HasFailure()) dir.Keep();
    }

    // `arguments` and redirections after the player's path, as shell words.
    void StartPlayer(const std::string& arguments, int columns = 100) {
        const std::string script = "trap : INT; stty -g > " + before + "; SDL_AUDIODRIVER=dummy " +
                                   PlayerPath() + " " + arguments + "; echo $? > " + rc + "; stty -g > " +
                                   after + "; sleep 60";
        ASSERT_TRUE(pane.Start({"sh", "-c", script}, columns)) << "tmux could not start a session";
    }
    // The player on `file`, once its status line moves.
    void StartPlaying(const std::string& file) {
        StartPlayer(file);
        ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3 && !s.paused; }, 20s))
            << "no moving status line:\n"
            << Screen();
    }
    std::string Screen() { return pane.Screen(); }
    std::optional<Status> Now() { return ParseStatus(Screen()); }
    template <typename Condition>
    bool WaitForStatus(Condition condition, std::chrono::milliseconds timeout) {
        return WaitUntil(
            [&] {
                const auto s = Now();
                if (!s) std::this_thread::sleep_for(50ms);
                return s && condition(*s);
            },
            timeout * SlowFactor());
    }
    void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(pane.Keys(keys)); }
    // The player's exit code once it has gone, with the terminal as it was.
    void ExpectEndedWithTerminalRestored(const std::string& code) {
        ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 15s * SlowFactor()))
            << "the player did not end:\n"
            << Screen();
        ExpectExitCode(code);
        EXPECT_EQ(ReadText(before), ReadText(after)) << "stty settings differ after the player";
        const std::string screen = Screen();
        EXPECT_NE(screen.find("kestro-play"), std::string::npos) << screen;
    }

    // On another code, everything the player printed, its scrollback
    // included: the error line or a sanitizer's report at exit.
    void ExpectExitCode(const std::string& code) {
        EXPECT_EQ(ReadText(rc), code + "\n") << "the player's terminal, scrollback included:\n"
                                             << pane.History();
    }

    bool startByDefault = true;
    TempDir dir;
    TmuxPane pane{dir};
    std::string wav, before, after, rc;
};

// Cases that start the player themselves.
class PlayerTuiStart : public PlayerTui {
protected:
    PlayerTuiStart() { startByDefault = false; }
};

TEST_F(PlayerTui, BarMovesAndQQuitsRestoringTheTerminal) {
    const auto first = Now();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(WaitForStatus([&](const Status& s) { return s.tenths >= first->tenths + 5; }, 10s))
        << "the position did not move:\n"
        << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

TEST_F(PlayerTui, SpacePausesThePositionAndSpaceResumes) {
    Keys({"Space"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.paused; }, 5s)) << Screen();
    const auto paused = Now();
    ASSERT_TRUE(paused.has_value());
    std::this_thread::sleep_for(800ms);
    const auto still = Now();
    ASSERT_TRUE(still.has_value());
    EXPECT_TRUE(still->paused);
    EXPECT_EQ(still->tenths, paused->tenths) << "the position moved while paused";
    Keys({"Space"});
    EXPECT_TRUE(
        WaitForStatus([&](const Status& s) { return !s.paused && s.tenths >= paused->tenths + 3; }, 10s))
        << "no progress after resuming:\n"
        << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

// A minute of sound: it still plays however slowly a loaded machine lets
// the test read the screen between two keys.
TEST_F(PlayerTuiStart, ArrowsSeekAndSetTheVolumeAndMMutes) {
    const std::string longWav = dir.File("long.wav");
    ASSERT_TRUE(Generate(dir, longWav, 2, 44100, 60.0, {"-c:a", "pcm_s16le"}));
    ASSERT_NO_FATAL_FAILURE(StartPlaying(longWav));
    const auto start = Now();
    ASSERT_TRUE(start.has_value());
    Keys({"Right"});
    ASSERT_TRUE(WaitForStatus([&](const Status& s) { return s.tenths >= start->tenths + 45; }, 5s))
        << "right did not seek forward:\n"
        << Screen();
    const auto ahead = Now();
    ASSERT_TRUE(ahead.has_value());
    Keys({"Left"});
    ASSERT_TRUE(WaitForStatus([&](const Status& s) { return s.tenths <= ahead->tenths - 40; }, 5s))
        << "left did not seek back:\n"
        << Screen();
    Keys({"Down", "Down"});
    EXPECT_TRUE(WaitForStatus([](const Status& s) { return s.volume == 90 && !s.muted; }, 5s)) << Screen();
    Keys({"m"});
    EXPECT_TRUE(WaitForStatus([](const Status& s) { return s.muted; }, 5s)) << Screen();
    Keys({"Up"});
    EXPECT_TRUE(WaitForStatus([](const Status& s) { return s.volume == 95 && !s.muted; }, 5s)) << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

// Ctrl-C ends the player by its signal, and the terminal still comes back.
TEST_F(PlayerTui, CtrlCRestoresTheTerminal) {
    Keys({"C-c"});
    ExpectEndedWithTerminalRestored("130");
}

// Played to the end, the player exits 0 by itself.
TEST_F(PlayerTui, PlaysToTheEndAndExitsZero) {
    Keys({"Right"});  // 5 s on
    std::this_thread::sleep_for(300ms);
    Keys({"Right"});  // 10 s: 2 s of the 12 are left
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 20s * SlowFactor())) << Screen();
    ExpectExitCode("0");
    EXPECT_EQ(ReadText(before), ReadText(after));
}

// Ctrl-Z in a shell with job control: the terminal is back to normal while
// the player is stopped, and keys work again after fg.
TEST_F(PlayerTuiStart, CtrlZRestoresTheTerminalAndFgResumes) {
    if (!HaveProgram("bash")) GTEST_SKIP() << "needs bash";
    const std::string stopped = dir.File("stopped");
    ASSERT_TRUE(pane.Start({"bash", "--norc", "--noprofile"}));
    const auto bound = 15s * SlowFactor();
    Keys({"stty -g > " + before + "; SDL_AUDIODRIVER=dummy " + PlayerPath() + " " + wav, "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return Now().has_value(); }, bound)) << Screen();
    Keys({"C-z"});
    Keys({"stty -g > " + stopped, "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return FileSize(stopped) > 0; }, bound)) << "no shell after Ctrl-Z:\n"
                                                                         << Screen();
    EXPECT_EQ(ReadText(stopped), ReadText(before)) << "the terminal stayed raw while the player was stopped";
    Keys({"fg", "Enter"});
    std::this_thread::sleep_for(500ms);
    Keys({"Space"});
    EXPECT_TRUE(WaitForStatus([](const Status& s) { return s.paused; }, 15s))
        << "keys do not work after fg:\n"
        << Screen();
    Keys({"q"});
    std::this_thread::sleep_for(300ms);
    Keys({"stty -g > " + after, "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, bound)) << Screen();
    EXPECT_EQ(ReadText(after), ReadText(before));
}

// Regression: below about 48 columns the line wrapped, and every redraw
// scrolled a new one up the screen.
TEST_F(PlayerTuiStart, ANarrowTerminalKeepsOneStatusLine) {
    StartPlayer(wav, 30);
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 10; }, 20s)) << Screen();
    const std::string screen = Screen();
    EXPECT_EQ(StatusLines(screen), 1) << screen;
    EXPECT_LE(Widest(screen), 29u) << screen;
}

// The line follows a resize (SIGWINCH) at once: the next redraw fits.
TEST_F(PlayerTui, AResizeFitsTheLineToTheNewWidth) {
    ASSERT_TRUE(pane.Tmux({"resize-window", "-t", "play", "-x", "40"}));
    const auto moved = Now();
    ASSERT_TRUE(moved.has_value());
    ASSERT_TRUE(WaitForStatus([&](const Status& s) { return s.tenths >= moved->tenths + 5; }, 10s))
        << Screen();
    // The last line on the screen is the status line, now within 39 cells.
    std::string screen = Screen();
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
    const std::string last = screen.substr(screen.rfind('\n') + 1);
    EXPECT_LE(last.size(), 39u) << screen;
    EXPECT_EQ(StatusLines(last), 1) << screen;
    Keys({"q"});
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 15s * SlowFactor())) << Screen();
    ExpectExitCode("0");
}

// Played to its end, the status says so, with the bar full.
TEST_F(PlayerTuiStart, TheStatusSaysWhenPlaybackHasEnded) {
    const std::string shortWav = dir.File("short.wav");
    ASSERT_TRUE(Generate(dir, shortWav, 2, 44100, 1.0, {"-c:a", "pcm_s16le"}));
    StartPlayer(shortWav);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 20s * SlowFactor())) << Screen();
    const std::optional<Status> last = Now();
    ASSERT_TRUE(last.has_value()) << Screen();
    EXPECT_TRUE(last->ended) << Screen();
    EXPECT_NE(Screen().find("[###"), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find("#-"), std::string::npos) << "the bar stopped short:\n" << Screen();
    ExpectExitCode("0");
}

// Keys work only with a terminal on standard input, and the hint says them
// only then.
TEST_F(PlayerTuiStart, NoKeysHintWithoutATerminalOnStandardInput) {
    StartPlayer(wav + " < /dev/null");
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3; }, 20s)) << Screen();
    EXPECT_EQ(Screen().find("q quit"), std::string::npos) << Screen();
}

// Standard input carries the audio, from a pipe (cat f.wav | kestro-play -):
// the keys come from the controlling terminal, whose settings come back as
// they were.
TEST_F(PlayerTuiStart, KeysComeFromTheTerminalWhileStandardInputPlays) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess cat = ChildProcess::Start({"sh", "-c", "cat \"$0\" > \"$1\"", wav, fifo}, {},
                                           dir.File("cat.out"), dir.File("cat.err"));
    ASSERT_TRUE(cat.Started()) << cat.StartError();
    StartPlayer("- < " + fifo);
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3; }, 20s)) << Screen();
    EXPECT_NE(Screen().find("q quit"), std::string::npos) << Screen();
    Keys({"Space"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.paused; }, 5s)) << "space did not pause:\n"
                                                                             << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

TEST_F(PlayerTui, TheKeysHintShowsWithATerminal) {
    EXPECT_NE(Screen().find("q quit"), std::string::npos) << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

// Regression: a player started in the background hid the shell's cursor.
TEST_F(PlayerTuiStart, ABackgroundPlayerLeavesTheCursorAlone) {
    if (!HaveProgram("bash")) GTEST_SKIP() << "needs bash";
    ASSERT_TRUE(pane.Start({"bash", "--norc", "--noprofile"}));
    Keys({"SDL_AUDIODRIVER=dummy " + PlayerPath() + " " + wav + " & sleep 2; echo waited", "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return Screen().find("\nwaited") != std::string::npos; }, 20s * SlowFactor()))
        << Screen();
    EXPECT_EQ(pane.Display("#{cursor_flag}"), "1") << "the cursor is hidden:\n" << Screen();
    EXPECT_EQ(StatusLines(Screen()), 0) << "drew over the shell from the background:\n" << Screen();
    Keys({"kill %1", "Enter"});
}

// The keys mpv users reach for: p pauses as space does, 0 and 9 set the
// volume, Page Up and Page Down seek 60 s, Esc quits.
TEST_F(PlayerTuiStart, MpvKeys) {
    const std::string longWav = dir.File("long.wav");
    ASSERT_TRUE(Generate(dir, longWav, 1, 8000, 150.0, {"-c:a", "pcm_u8"}));
    StartPlayer(longWav);
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3; }, 20s)) << Screen();
    Keys({"p"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.paused; }, 5s)) << Screen();
    Keys({"p"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return !s.paused; }, 5s)) << Screen();
    Keys({"9", "9"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.volume == 90; }, 5s)) << Screen();
    Keys({"0"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.volume == 95; }, 5s)) << Screen();
    Keys({"PPage"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 600; }, 5s)) << "no seek 60 s on:\n"
                                                                                    << Screen();
    Keys({"NPage"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths < 300; }, 5s)) << "no seek 60 s back:\n"
                                                                                   << Screen();
    Keys({"Escape"});
    ExpectEndedWithTerminalRestored("0");
}

// Several files: the status line names the one that plays and its place;
// > and Enter go to the next, < to the one before; tags show when the file
// has them, else its name.
TEST_F(PlayerTuiStart, TheListMovesWithItsKeysAndShowsTags) {
    std::string files;
    for (const char* name : {"one", "two", "three"}) {
        const std::string path = dir.File(std::string(name) + ".wav");
        std::vector<std::string> codec = {"-c:a", "pcm_s16le"};
        if (std::string(name) != "three")
            codec.insert(codec.begin(),
                         {"-metadata", std::string("title=Song ") + name, "-metadata", "artist=Band"});
        ASSERT_TRUE(Generate(dir, path, 2, 44100, 12.0, codec));
        files += " " + path;
    }
    StartPlayer(files, 120);
    // The status line is the screen's last line with anything on it.
    const auto statusSays = [&](const std::string& text) {
        return WaitUntil(
            [&] {
                std::string screen = Screen();
                while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
                return screen.substr(screen.rfind('\n') + 1).find(text) != std::string::npos;
            },
            10s * SlowFactor());
    };
    ASSERT_TRUE(statusSays("1/3 Song one - Band")) << Screen();
    Keys({">"});
    ASSERT_TRUE(statusSays("2/3 Song two - Band")) << Screen();
    Keys({"Enter"});
    ASSERT_TRUE(statusSays("3/3 three.wav")) << Screen();
    Keys({"<"});
    ASSERT_TRUE(statusSays("2/3 Song two")) << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

// Decoding runs ahead into the next file of the same format; a seek back
// in the one that plays opens it again, and the next still follows it,
// gapless, with its own lines on the screen.
TEST_F(PlayerTuiStart, ASeekBackAfterTheNextFileHasBegunReopensTheOneThatPlays) {
    const std::string one = dir.File("one.wav");
    const std::string two = dir.File("two.wav");
    ASSERT_TRUE(Generate(dir, one, 2, 44100, 4.0, {"-c:a", "pcm_s16le"}));
    ASSERT_TRUE(Generate(dir, two, 2, 44100, 4.0, {"-c:a", "pcm_s16le"}));
    StartPlayer(one + " " + two);
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 30; }, 20s)) << Screen();
    ASSERT_EQ(Screen().find("kestro-play 2/2"), std::string::npos) << "the second file already plays:\n"
                                                                   << Screen();
    Keys({"Left"});
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths < 15; }, 5s)) << "no seek back:\n"
                                                                                  << Screen();
    EXPECT_EQ(Screen().find("kestro-play 2/2"), std::string::npos) << Screen();
    ASSERT_TRUE(
        WaitUntil([&] { return Screen().find("kestro-play 2/2") != std::string::npos; }, 15s * SlowFactor()))
        << "the second file did not follow:\n"
        << Screen();
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 15s * SlowFactor())) << Screen();
    ExpectExitCode("0");
}

// A web server that has sent half the file and then holds its connection
// silent: q still ends the player at once, its wait for the network given up.
TEST_F(PlayerTuiStart, QQuitsAtOnceWhileAServerHoldsTheStream) {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string flac = dir.File("tone.flac");
    ASSERT_TRUE(Generate(dir, flac, 2, 44100, 4.0, {"-c:a", "flac", "-sample_fmt", "s16"}));
    HttpServer server(dir, flac, HttpServer::Mode::Stall);
    ASSERT_TRUE(server.Listening());
    StartPlayer(server.Url());
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3; }, 20s)) << Screen();
    const auto start = std::chrono::steady_clock::now();
    Keys({"q"});
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 15s * SlowFactor())) << Screen();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(waited.count(), (3000ms * SlowFactor()).count()) << "q waited for the network";
    ExpectExitCode("0");
}

// A chained Ogg file whose rate and channels change midway plays each part
// in its own format, as the next file would, with the part's own title and
// length on the status line; a seek back in a later part stays in it.
TEST_F(PlayerTuiStart, EachPartOfAChainedOggPlaysInItsOwnFormat) {
    const std::string one = dir.File("one.ogg");
    const std::string two = dir.File("two.ogg");
    const std::string chain = dir.File("chain.ogg");
    ASSERT_TRUE(Generate(dir, one, 2, 44100, 1.0, {"-c:a", "libvorbis", "-metadata", "title=Part One"}));
    ASSERT_TRUE(Generate(dir, two, 1, 22050, 4.0, {"-c:a", "libvorbis", "-metadata", "title=Part Two"}));
    ASSERT_TRUE(RunProgram(dir, {"sh", "-c", "cat \"$0\" \"$1\" > \"$2\"", one, two, chain}).Exited(0));
    StartPlayer(chain, 120);
    const auto onScreen = [&](const std::string& text) {
        return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, 20s * SlowFactor());
    };
    EXPECT_TRUE(onScreen("/ 0:01.0")) << "not the first part's length:\n" << Screen();
    EXPECT_TRUE(onScreen("vorbis, 22050 Hz, 1 ch")) << "the second part not in its own format:\n" << Screen();
    EXPECT_TRUE(onScreen("Part Two  [")) << Screen();
    EXPECT_TRUE(onScreen("/ 0:04.0")) << "not the second part's length:\n" << Screen();
    // A seek back within the second part stays in it.
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 15; }, 10s)) << Screen();
    Keys({"Left"});
    EXPECT_TRUE(WaitForStatus([](const Status& s) { return s.tenths < 10; }, 5s)) << "no seek back:\n"
                                                                                  << Screen();
    EXPECT_TRUE(onScreen("Part Two  [")) << Screen();
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 20s * SlowFactor())) << Screen();
    ExpectExitCode("0");
}

// Regression: an arrow key's sequence cut between two reads was an ESC and
// two stray letters. Here the ESC comes alone, the rest in a second write.
TEST_F(PlayerTui, ASplitEscapeSequenceIsStillOneKey) {
    Keys({"Space"});  // paused: only the seek can move the position
    ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.paused; }, 5s)) << Screen();
    const auto start = Now();
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(pane.Tmux({"send-keys", "-t", "play", "-H", "1b"}));
    ASSERT_TRUE(pane.Tmux({"send-keys", "-t", "play", "-H", "5b", "43"}));
    ASSERT_TRUE(WaitForStatus([&](const Status& s) { return s.tenths >= start->tenths + 45; }, 5s))
        << "the split right arrow did not seek:\n"
        << Screen();
    Keys({"q"});
    ExpectEndedWithTerminalRestored("0");
}

}  // namespace
}  // namespace Kestro::Testing
