// The terminal interface, driven in tmux: keys sent with send-keys, the
// screen read with capture-pane. SDL's dummy driver plays in real time
// without a sound device. Each case checks that the terminal's settings
// (stty -g) are the same after the player as before it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/player/PlayerTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

struct Status {
    int64_t tenths;  // position in tenths of a second
    int volume;
    bool muted;
    bool paused;
};

// The status line: "[###---] 0:01.3 / 0:12.0  vol 100  playing"; the
// last one on the screen.
std::optional<Status> ParseStatus(const std::string& screen) {
    std::optional<Status> last;
    size_t from = 0;
    for (;;) {
        const size_t end = screen.find('\n', from);
        const std::string line =
            screen.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const size_t bar = line.find("] ");
        const size_t vol = line.find("  vol ");
        long long minutes = 0, seconds = 0, tenths = 0;
        int volume = 0;
        if (bar != std::string::npos && vol != std::string::npos &&
            std::sscanf(line.c_str() + bar + 2, "%lld:%lld.%lld /", &minutes, &seconds, &tenths) == 3 &&
            std::sscanf(line.c_str() + vol + 6, "%d", &volume) == 1) {
            const bool paused = line.find("paused", vol) != std::string::npos;
            if (paused || line.find("playing", vol) != std::string::npos)
                last = Status{(minutes * 60 + seconds) * 10 + tenths, volume,
                              line.find("(muted)", vol) != std::string::npos, paused};
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return last;
}

class PlayerTui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
        socket = "kestro-player-test-" + std::to_string(::getpid());
        wav = dir.File("tone.wav");
        ASSERT_TRUE(Generate(dir, wav, 2, 44100, 12.0, {"-c:a", "pcm_s16le"}));
        before = dir.File("stty-before");
        after = dir.File("stty-after");
        rc = dir.File("rc");
        // The shell records the terminal around the player and stays, so
        // the pane can still be read once the player has gone. Its trap
        // keeps it alive through Ctrl-C (a handler, unlike an ignore, is not
        // passed on to the player).
        const std::string script = "trap : INT; stty -g > " + before + "; SDL_AUDIODRIVER=dummy " +
                                   PlayerPath() + " " + wav + "; echo $? > " + rc + "; stty -g > " + after +
                                   "; sleep 60";
        ASSERT_TRUE(Tmux({"new-session", "-d", "-s", "play", "-x", "100", "-y", "12", "sh", "-c", script}))
            << "tmux could not start a session";
        started = true;
        ASSERT_TRUE(WaitForStatus([](const Status& s) { return s.tenths >= 3 && !s.paused; }, 20s))
            << "no moving status line:\n"
            << Screen();
    }
    void TearDown() override {
        if (started) Tmux({"kill-server"});
        if (HasFailure()) dir.Keep();
    }

    bool Tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
        return RunProgram(dir, args, {}, 10s).Exited(0);
    }
    std::string Screen() {
        const std::string path = dir.File("screen");
        RunProgram(dir, {"sh", "-c", "tmux -L " + socket + " capture-pane -p -t play > " + path}, {}, 10s);
        return ReadText(path, 1 << 16);
    }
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
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "play"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_TRUE(Tmux(args));
    }
    // The player's exit code once it has gone, with the terminal as it was.
    void ExpectEndedWithTerminalRestored(const std::string& code) {
        ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, 15s * SlowFactor()))
            << "the player did not end:\n"
            << Screen();
        EXPECT_EQ(ReadText(rc), code + "\n");
        EXPECT_EQ(ReadText(before), ReadText(after)) << "stty settings differ after the player";
        const std::string screen = Screen();
        EXPECT_NE(screen.find("kestro-play"), std::string::npos) << screen;
    }

    TempDir dir;
    std::string socket, wav, before, after, rc;
    bool started = false;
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

TEST_F(PlayerTui, ArrowsSeekAndSetTheVolumeAndMMutes) {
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
    EXPECT_EQ(ReadText(rc), "0\n");
    EXPECT_EQ(ReadText(before), ReadText(after));
}

// Ctrl-Z in a shell with job control: the terminal is back to normal while
// the player is stopped, and keys work again after fg.
TEST(PlayerTuiJobControl, CtrlZRestoresTheTerminalAndFgResumes) {
    if (!HaveProgram("tmux") || !HaveProgram("bash") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs tmux, bash and the ffmpeg tool";
    TempDir dir;
    const std::string wav = dir.File("tone.wav");
    ASSERT_TRUE(Generate(dir, wav, 2, 44100, 12.0, {"-c:a", "pcm_s16le"}));
    const std::string socket = "kestro-player-jobs-" + std::to_string(::getpid());
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
        return RunProgram(dir, args, {}, 10s).Exited(0);
    };
    auto screen = [&] {
        const std::string path = dir.File("screen");
        RunProgram(dir, {"sh", "-c", "tmux -L " + socket + " capture-pane -p -t jobs > " + path}, {}, 10s);
        return ReadText(path, 1 << 16);
    };
    auto status = [&] { return ParseStatus(screen()); };
    const std::string before = dir.File("before"), stopped = dir.File("stopped"), after = dir.File("after");
    ASSERT_TRUE(
        tmux({"new-session", "-d", "-s", "jobs", "-x", "100", "-y", "12", "bash", "--norc", "--noprofile"}));
    struct Kill {
        std::function<void()> f;
        ~Kill() { f(); }
    } kill{[&] { tmux({"kill-server"}); }};
    const auto bound = 15s * SlowFactor();
    ASSERT_TRUE(
        tmux({"send-keys", "-t", "jobs",
              "stty -g > " + before + "; SDL_AUDIODRIVER=dummy " + PlayerPath() + " " + wav, "Enter"}));
    ASSERT_TRUE(WaitUntil([&] { return status().has_value(); }, bound)) << screen();
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "C-z"}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "stty -g > " + stopped, "Enter"}));
    ASSERT_TRUE(WaitUntil([&] { return FileSize(stopped) > 0; }, bound)) << "no shell after Ctrl-Z:\n"
                                                                         << screen();
    EXPECT_EQ(ReadText(stopped), ReadText(before)) << "the terminal stayed raw while the player was stopped";
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "fg", "Enter"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "Space"}));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto s = status();
            return s && s->paused;
        },
        bound))
        << "keys do not work after fg:\n"
        << screen();
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "q"}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(tmux({"send-keys", "-t", "jobs", "stty -g > " + after, "Enter"}));
    ASSERT_TRUE(WaitUntil([&] { return FileSize(after) > 0; }, bound)) << screen();
    EXPECT_EQ(ReadText(after), ReadText(before));
}

}  // namespace
}  // namespace Kestro::Testing
