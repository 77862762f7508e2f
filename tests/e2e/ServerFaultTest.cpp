// kestro-play while its sound server dies, stays away or hangs: the private
// PulseAudio daemon of the e2e stage is killed (SIGKILL) or stopped (SIGSTOP)
// under the player, and its null sink's monitor recorded with parec by each
// daemon in turn. The file is a pattern unique at every offset, so the
// recordings show exactly what was heard, lost or heard twice at the break.
// Without PULSE_SERVER the tests report SKIPPED.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PlayerUnderTest.h"
#include "tests/e2e/ServerReplacement.h"
#include "tests/e2e/WavWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"
#include "tests/support/UniquePattern.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;
constexpr size_t kFrame = 4;
constexpr size_t kBytesPerSecond = kRate * kFrame;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t nl = text.find('\n', from);
        const size_t to = nl == std::string::npos ? text.size() : nl;
        if (to > from) lines.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return lines;
}

class ServerFault : public E2eTest {
protected:
    void SetUp() override {
        if (!ServerToBreakGiven()) GTEST_SKIP() << kNoServerToBreak;
        ASSERT_NO_FATAL_FAILURE(ExpectServerRunning());
        player = PlayerUnderTest();
        ASSERT_EQ(::access(player.c_str(), X_OK), 0) << "no player at " << player;
    }

    ChildProcess StartPlayer(const std::vector<std::string>& options, const std::string& wav) {
        std::vector<std::string> args{player, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(wav);
        return ChildProcess::Start(args, {{"SDL_AUDIODRIVER", "pulseaudio"}}, dir.File("player.out"),
                                   dir.File("player.err"));
    }

    std::string player;
};

// The server dies 2 s into a 6 s file and a new one takes its socket a
// second later: the player goes on from where the sound broke off, so the two
// recordings hold the whole file in order, with at most what the dead server
// held lost (250 ms) and at most 50 ms heard twice, and the player exits 0.
TEST_F(ServerFault, KilledServerReplacedASecondLaterLosesAtMostWhatItHeld) {
    const uint64_t seed = 0x6b657374726f0101ull;
    SCOPED_TRACE("pattern seed " + std::to_string(seed));
    const std::vector<uint8_t> pcm = MakeUniquePattern(seed, kRate * 6);
    const std::string wav = MakeWav("pattern-6s.wav", pcm, kRate);

    ParecRecorder before;
    ASSERT_EQ(before.Start(dir.File("before.raw"), dir.File("parec-before.log")), "");
    ChildProcess play = StartPlayer({}, wav);
    ASSERT_TRUE(play.Started()) << play.StartError();
    ASSERT_TRUE(WaitForSound(before, play, 2 * kBytesPerSecond));
    ASSERT_TRUE(play.Running()) << "player ended before the kill: " << DescribeStatus(play.Wait(0ms)) << "\n"
                                << ReadText(dir.File("player.err"));

    // The new server's recording holds all it plays.
    ParecRecorder after;
    ASSERT_EQ(KillAndReplaceASecondLater(server_, after, dir), "");

    const auto status = play.Wait(30s);
    EXPECT_TRUE(after.FinishAfter(kBytesPerSecond / 2)) << "the recording stalled after the player exited";
    before.Stop();
    const std::string err = ReadText(dir.File("player.err"));
    EXPECT_TRUE(status && status->Exited(0)) << "player: " << DescribeStatus(status) << "\n" << err;

    ExpectTheFileAcrossTheBreak(before.Bytes(), after.Bytes(), pcm, "kestro-play");
    EXPECT_NE(err.find("sound device lost; waiting for it"), std::string::npos) << err;
    EXPECT_NE(err.find("sound device back"), std::string::npos) << err;
}

// The server dies and none comes back: the player gives up after its device
// timeout with one line and exit 1, never 0 for a file that was not heard.
// Regression: --device-timeout 0 still took 1.1 s; it ends within half a
// second (checked with room for a loaded machine).
TEST_F(ServerFault, ServerThatNeverComesBackEndsThePlayerWithExitOne) {
    const std::vector<uint8_t> pcm = MakeUniquePattern(0x6b657374726f0102ull, kRate * 6);
    const std::string wav = MakeWav("pattern-6s.wav", pcm, kRate);
    const struct {
        int timeoutSeconds;
        double bound;  // seconds from the kill to the exit
    } rows[] = {{2, 2 + 5}, {0, 1.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE("--device-timeout " + std::to_string(row.timeoutSeconds));
        ParecRecorder before;
        ASSERT_EQ(before.Start(dir.File("before.raw"), dir.File("parec-before.log")), "");
        ChildProcess play = StartPlayer({"--device-timeout", std::to_string(row.timeoutSeconds)}, wav);
        ASSERT_TRUE(play.Started()) << play.StartError();
        ASSERT_TRUE(WaitForSound(before, play, kBytesPerSecond));
        ASSERT_TRUE(server_.Kill());
        const auto killedAt = std::chrono::steady_clock::now();

        const auto status = play.Wait(std::chrono::seconds(row.timeoutSeconds + 5));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count();
        std::printf("server gone for good: the player ended %.2f s after the kill (timeout %d s)\n", took,
                    row.timeoutSeconds);
        const std::string err = ReadText(dir.File("player.err"));
        ASSERT_TRUE(status.has_value())
            << "the player still runs " << row.timeoutSeconds + 5 << " s after the kill\n"
            << err;
        EXPECT_LT(took, row.bound) << err;
        EXPECT_TRUE(status->Exited(1)) << DescribeStatus(status) << "\n" << err;
        const std::vector<std::string> lines = Lines(err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("sound device"), std::string::npos) << err;
        size_t givingUp = 0;
        for (const std::string& line : lines) givingUp += line.find("giving up") != std::string::npos;
        EXPECT_EQ(givingUp, 1u) << err;
        before.Stop();
        ASSERT_EQ(server_.Restore(), "");
    }
}

// Regression: with the server stopped (SIGSTOP), q took 12 s and then exit 1
// ("the audio output device did not close"), and with --device-timeout 2
// the player said "playback stalled" and still ran 15 s later. Whatever the
// server does, q, Ctrl-C and the device timeout end the player within half
// a second of being due (checked here with room for a loaded machine); the
// timeout with exit 1 and one line.
TEST_F(ServerFault, AHungServerHoldsUpNoWayOut) {
    enum class Way { Quit, Interrupt, Timeout };
    const struct {
        const char* name;
        Way way;
    } rows[] = {
        {"q on the terminal", Way::Quit}, {"Ctrl-C", Way::Interrupt}, {"--device-timeout 2", Way::Timeout}};
    const std::vector<uint8_t> pcm = MakeUniquePattern(0x6b657374726f0103ull, kRate * 20);
    const std::string wav = MakeWav("pattern-20s.wav", pcm, kRate);
    constexpr auto kTimeout = 2s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ParecRecorder recorder;
        ASSERT_EQ(recorder.Start(dir.File("recording.raw"), dir.File("parec.log")), "");
        ChildProcess play = row.way == Way::Timeout ? StartPlayer({"--device-timeout", "2"}, wav)
                                                    : ChildProcess::StartOnTerminal(
                                                          {player, wav}, {{"SDL_AUDIODRIVER", "pulseaudio"}});
        ASSERT_TRUE(play.Started()) << play.StartError();
        ASSERT_TRUE(WaitForSound(recorder, play, kBytesPerSecond / 2));
        ASSERT_TRUE(play.Running()) << DescribeStatus(play.Wait(0ms));
        ASSERT_TRUE(server_.Stop());
        recorder.Stop();
        auto due = std::chrono::steady_clock::now();
        if (row.way == Way::Timeout) {
            due += kTimeout;
        } else {
            // A moment for the hang to reach the player's device first.
            std::this_thread::sleep_for(500ms);
            due = std::chrono::steady_clock::now();
            const bool sent = row.way == Way::Quit ? play.Send("q") : ::kill(play.Id(), SIGINT) == 0;
            ASSERT_TRUE(sent);
        }
        const auto status = play.Wait(10s);
        const double late = std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count();
        std::printf("%s with the server stopped: the player ended %.3f s after it was due\n", row.name, late);
        const std::string err = row.way == Way::Timeout ? ReadText(dir.File("player.err")) : play.Output();
        EXPECT_TRUE(server_.Continue());
        ASSERT_TRUE(status.has_value()) << "still running 10 s after it was due\n" << err;
        EXPECT_LT(late, 1.0) << DescribeStatus(status) << "\n" << err;
        EXPECT_GT(late, row.way == Way::Timeout ? -0.3 : -1.0) << "ended before the timeout\n" << err;
        switch (row.way) {
            case Way::Quit:
                EXPECT_TRUE(status->Exited(0)) << DescribeStatus(status) << "\n" << err;
                break;
            case Way::Interrupt:
                EXPECT_TRUE(!status->exited && status->signal == SIGINT) << DescribeStatus(status);
                break;
            case Way::Timeout:
                EXPECT_TRUE(status->Exited(1)) << DescribeStatus(status) << "\n" << err;
                EXPECT_EQ(Lines(err).size(), 1u) << err;
                break;
        }
    }
}

// Regression: on a terminal the line "sound device lost" was written onto
// the end of the status line ("...playingk" / "estro-play: sound device
// lost"), and the status went on saying "playing". The status line is
// cleared before the message, and says "device lost" until the device is back.
TEST_F(ServerFault, OnATerminalTheLossIsALineOfItsOwnAndTheStatusSaysSo) {
    const std::vector<uint8_t> pcm = MakeUniquePattern(0x6b657374726f0104ull, kRate * 20);
    const std::string wav = MakeWav("pattern-20s.wav", pcm, kRate);
    ParecRecorder recorder;
    ASSERT_EQ(recorder.Start(dir.File("recording.raw"), dir.File("parec.log")), "");
    ChildProcess play = ChildProcess::StartOnTerminal({player, wav}, {{"SDL_AUDIODRIVER", "pulseaudio"}});
    ASSERT_TRUE(play.Started()) << play.StartError();
    ASSERT_TRUE(WaitForSound(recorder, play, kBytesPerSecond / 2));
    ASSERT_TRUE(WaitUntil(
        [&] { return play.Output().find("playing") != std::string::npos || !play.Running(); }, 10s));
    ASSERT_TRUE(server_.Kill());
    const std::string message = "kestro-play: sound device lost";
    const auto shows = [&](const std::string& text) {
        return WaitUntil([&] { return play.Output().find(text) != std::string::npos || !play.Running(); },
                         10s) &&
               play.Output().find(text) != std::string::npos;
    };
    EXPECT_TRUE(shows(message)) << play.Output();
    EXPECT_TRUE(shows("vol 100  device lost")) << play.Output();
    const std::string out = play.Output();
    const size_t at = out.find(message);
    ASSERT_NE(at, std::string::npos);
    const bool lineStart =
        at == 0 || out[at - 1] == '\n' || (at >= 4 && out.compare(at - 4, 4, "\r\033[K") == 0);
    EXPECT_TRUE(lineStart) << "the message does not start a line: ..."
                           << out.substr(at > 120 ? at - 120 : 0, 200);
    // And q ends it at once, the server gone (its last release once waited for ever in SDL).
    const auto quitAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(play.Send("q"));
    const auto status = play.Wait(10s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    EXPECT_TRUE(status && status->Exited(0)) << DescribeStatus(status) << "\n"
                                             << play.Output().substr(out.size());
    EXPECT_LT(took, 1.0);
}

// A host of the plugin (tests/install/host/UnloadingHost.cpp) plays through
// the server, which then hangs; half a second into the hang (the device is
// taken for hung) the host releases its renderer, so the device's close is
// left to a thread of the plugin, and then, by row:
// - unloads the library; the server goes on a second later: nothing crashes,
//   the plugin's threads end by themselves, exit 0;
// - keeps it and returns from main at once, the close still waiting: the
//   process is gone within 0.2 s of main's return.
TEST_F(ServerFault, AHostLetsGoOfThePluginWhileACloseWaitsForTheHungServer) {
#if defined(__SANITIZE_ADDRESS__)
    // A host built with AddressSanitizer spends its leak check at exit too.
    constexpr double kExitBoundMs = 700;
#else
    constexpr double kExitBoundMs = 200;
#endif
    struct Row {
        const char* name;
        bool stay;  // return from main with the close pending
    } const rows[] = {{"unloads the library, the server goes on", false},
                      {"returns from main with the close pending", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir hold;
        ParecRecorder recorder;
        ASSERT_EQ(recorder.Start(hold.File("recording.raw"), hold.File("parec.log")), "");
        std::vector<std::string> args{KESTRO_UNLOADING_HOST_PATH, "--hold", hold.Path()};
        if (row.stay) args.push_back("--stay");
        ChildProcess host = ChildProcess::Start(args, {{"SDL_AUDIODRIVER", "pulseaudio"}},
                                                hold.File("host.out"), hold.File("host.err"));
        ASSERT_TRUE(host.Started()) << host.StartError();
        ASSERT_TRUE(WaitForSound(recorder, host, kBytesPerSecond / 2));
        ASSERT_TRUE(server_.Stop());
        const auto hangStarted = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(hangStarted + 500ms);  // the scenario: released mid-hang
        std::ofstream(hold.File("release")).put('\n');
        EXPECT_TRUE(WaitUntil(
            [&] { return ReadText(hold.File("host.out")).find("released") != std::string::npos; }, 5s))
            << "the release waited for the hung server";
        if (row.stay) {
            const auto status = host.Wait(5s);
            const auto exited = std::chrono::steady_clock::now();
            const std::string out = ReadText(hold.File("host.out"));
            const size_t at = out.find("main returns at ");
            ASSERT_NE(at, std::string::npos) << out << ReadText(hold.File("host.err"));
            const std::chrono::nanoseconds returned(std::atoll(out.c_str() + at + 16));
            const double ms =
                std::chrono::duration<double, std::milli>(exited.time_since_epoch() - returned).count();
            std::printf("exit with a close pending on a hung server: %.1f ms after main returned\n", ms);
            EXPECT_TRUE(status && status->Exited(0)) << DescribeStatus(status) << "\n"
                                                     << ReadText(hold.File("host.err"));
            EXPECT_LE(ms, kExitBoundMs) << "the process's exit waited for the hung server";
            ASSERT_TRUE(server_.Continue());
        } else {
            std::this_thread::sleep_until(hangStarted + 1500ms);  // the scenario: the server goes on later
            ASSERT_TRUE(server_.Continue());
            std::ofstream(hold.File("continue")).put('\n');
            const auto status = host.Wait(20s);
            EXPECT_TRUE(status && status->Exited(0)) << DescribeStatus(status) << "\n"
                                                     << ReadText(hold.File("host.err"));
        }
        recorder.Stop();
    }
}

}  // namespace
}  // namespace Kestro::Testing
