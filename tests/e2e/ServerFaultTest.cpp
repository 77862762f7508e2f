// kestro-play while its sound server dies, stays away or hangs: the private
// PulseAudio daemon of the e2e stage is killed (SIGKILL) or stopped (SIGSTOP)
// under the player, and its null sink's monitor recorded with parec by each
// daemon in turn. The file is a pattern unique at every offset, so the
// recordings show exactly what was heard, lost or heard twice at the break.
// Without PULSE_SERVER the tests report SKIPPED.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PlayerUnderTest.h"
#include "tests/e2e/PulseServer.h"
#include "tests/e2e/ServerReplacement.h"
#include "tests/e2e/WavWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"
#include "tests/support/UniquePattern.h"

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

class ServerFault : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        if (!server || !*server || server_.Dir().empty())
            GTEST_SKIP() << "PULSE_SERVER or KESTRO_PULSE_DIR is not set; start a daemon first: "
                            "eval \"$(bash scripts/pulse-start.sh)\"";
        ASSERT_GT(server_.Pid(), 0) << "no daemon of " << server_.Dir() << " is running";
        player = PlayerUnderTest();
        ASSERT_EQ(::access(player.c_str(), X_OK), 0) << "no player at " << player;
    }

    void TearDown() override {
        // The next test needs a server, whatever happened here.
        EXPECT_EQ(server_.Restore(), "");
        if (HasFailure()) {
            dir.Keep();
            std::printf("files kept in %s\n", dir.Path().c_str());
        }
    }

    std::string MakeWav(const std::string& name, const std::vector<uint8_t>& pcm) {
        const std::string path = dir.File(name);
        WriteWav(path, pcm, 2, kRate, 16);
        return path;
    }

    ChildProcess StartPlayer(const std::vector<std::string>& options, const std::string& wav) {
        std::vector<std::string> args{player, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(wav);
        return ChildProcess::Start(args, {{"SDL_AUDIODRIVER", "pulseaudio"}}, dir.File("player.out"),
                                   dir.File("player.err"));
    }

    PulseServer server_;
    TempDir dir;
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
    const std::string wav = MakeWav("pattern-6s.wav", pcm);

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
TEST_F(ServerFault, ServerThatNeverComesBackEndsThePlayerWithExitOne) {
    const std::vector<uint8_t> pcm = MakeUniquePattern(0x6b657374726f0102ull, kRate * 6);
    const std::string wav = MakeWav("pattern-6s.wav", pcm);
    constexpr int kTimeoutSeconds = 2;

    ParecRecorder before;
    ASSERT_EQ(before.Start(dir.File("before.raw"), dir.File("parec-before.log")), "");
    ChildProcess play = StartPlayer({"--device-timeout", std::to_string(kTimeoutSeconds)}, wav);
    ASSERT_TRUE(play.Started()) << play.StartError();
    ASSERT_TRUE(WaitForSound(before, play, kBytesPerSecond));
    ASSERT_TRUE(server_.Kill());
    const auto killedAt = std::chrono::steady_clock::now();

    const auto status = play.Wait(std::chrono::seconds(kTimeoutSeconds + 5));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count();
    std::printf("server gone for good: the player ended %.2f s after the kill (timeout %d s)\n", took,
                kTimeoutSeconds);
    const std::string err = ReadText(dir.File("player.err"));
    ASSERT_TRUE(status.has_value()) << "the player still runs " << kTimeoutSeconds + 5
                                    << " s after the kill\n"
                                    << err;
    EXPECT_TRUE(status->Exited(1)) << DescribeStatus(status) << "\n" << err;
    const std::vector<std::string> lines = Lines(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("sound device"), std::string::npos) << err;
    size_t givingUp = 0;
    for (const std::string& line : lines) givingUp += line.find("giving up") != std::string::npos;
    EXPECT_EQ(givingUp, 1u) << err;
}

}  // namespace
}  // namespace Kestro::Testing
