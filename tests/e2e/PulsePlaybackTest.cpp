// kestro-play on a real sound server: a private PulseAudio daemon with a null
// sink (scripts/pulse-start.sh), its monitor recorded with parec. The file is
// a pattern unique at every offset, so the recording shows exactly which
// frames were heard, in what order, and whether the last one made it out
// before the player exited. Without PULSE_SERVER the tests report SKIPPED.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PlayerUnderTest.h"
#include "tests/e2e/WavWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/UniquePattern.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;
const StreamFormat kFormat = S16(2, kRate);  // the unique pattern's
const size_t kBytesPerSecond = kFormat.BytesPerSecond();

// Follows a recording that is still being written: how far it has got, where
// sound first appeared and how much silence ends it.
class RecordingWatcher {
public:
    explicit RecordingWatcher(std::string p) : path(std::move(p)) {}

    void Poll() {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size));
        char buf[16384];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            const size_t n = static_cast<size_t>(in.gcount());
            for (size_t i = 0; i < n; ++i) {
                if (buf[i] != 0) {
                    if (firstSound < 0) firstSound = static_cast<long long>(size + i);
                    lastSound = static_cast<long long>(size + i);
                }
            }
            size += n;
        }
    }
    // Bytes recorded since sound first appeared.
    size_t SinceFirstSound() const { return firstSound < 0 ? 0 : size - static_cast<size_t>(firstSound); }
    // Bytes of silence at the end, once there has been sound.
    size_t TrailingSilence() const { return lastSound < 0 ? 0 : size - static_cast<size_t>(lastSound) - 1; }

private:
    std::string path;
    size_t size = 0;
    long long firstSound = -1;
    long long lastSound = -1;
};

class PulsePlayback : public E2eTest {
protected:
    void SetUp() override {
        if (!PulseServerGiven()) GTEST_SKIP() << kNoServer;
        player = PlayerUnderTest();
        ASSERT_EQ(::access(player.c_str(), X_OK), 0) << "no player at " << player;
        recordingPath = dir.File("recording.raw");
    }

    void StartRecorder() {
        const std::string why = recorder.Start(recordingPath, dir.File("parec.log"));
        ASSERT_EQ(why, "");
    }

    // Keeps recording half a second of server time past this moment, so a
    // tail the server still had queued when the player exited is captured,
    // then stops the recorder and reads the file.
    std::vector<uint8_t> FinishRecording() {
        EXPECT_TRUE(recorder.FinishAfter(kBytesPerSecond / 2))
            << "the recording stalled after the player exited";
        return recorder.Bytes();
    }

    std::map<std::string, std::string> PlayerEnv() const { return {{"SDL_AUDIODRIVER", "pulseaudio"}}; }

    std::string player;
    std::string recordingPath;
    ParecRecorder recorder;
};

// The player must not exit (closing the device) while the server still holds
// unplayed frames: the last sample of the file has to be in the recording.
TEST_F(PulsePlayback, EveryFrameUpToTheLastIsHeardBeforeThePlayerExits) {
    const uint64_t seed = 0x6b657374726f0001ull;
    SCOPED_TRACE("pattern seed " + std::to_string(seed));
    const std::vector<uint8_t> pcm = MakeUniquePattern(seed, kRate * 3);
    const std::string wav = MakeWav("counter-3s.wav", pcm, kRate);
    ASSERT_NO_FATAL_FAILURE(StartRecorder());

    ChildProcess play = ChildProcess::Start({player, "--quiet", wav}, PlayerEnv(), dir.File("player.out"),
                                            dir.File("player.err"));
    ASSERT_TRUE(play.Started()) << play.StartError();
    const auto status = play.Wait(30s);
    const std::vector<uint8_t> rec = FinishRecording();

    EXPECT_TRUE(status && status->Exited(0)) << "player: " << DescribeStatus(status) << "\n"
                                             << ReadText(dir.File("player.err"));
    const RecordingCheck r = RecordingCheck::Whole(rec, pcm, kFormat);
    const std::string what = r.Describe();
    ASSERT_TRUE(r.Found()) << what;
    EXPECT_TRUE(r.Faultless()) << what;
    EXPECT_TRUE(r.Complete() || !r.Faultless())
        << "the player closed before the last sample was heard: " << what;
    EXPECT_TRUE(r.Gaps().empty()) << "silence inside the stream: " << what;
}

// Regression: a file followed by one in another format was heard cut to a
// multiple of 1024 frames (44 032 of 44 100), the renderer opened again
// while the device still held its end. Every sample of every file is heard,
// in order; only silence comes between the formats.
TEST_F(PulsePlayback, EveryFileIsHeardWholeWhenTheNextHasAnotherFormat) {
    const uint64_t seed = 0x6b657374726f0003ull;
    SCOPED_TRACE("pattern seed " + std::to_string(seed));
    // 16-bit, 32-bit (the 16-bit pattern in the top half: the sink's 16 bits
    // hold it exactly) and 16-bit again, each one second.
    std::vector<std::string> files;
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> pcm = MakeUniquePattern(seed + static_cast<uint64_t>(i), kRate);
        stream.insert(stream.end(), pcm.begin(), pcm.end());
        const std::string name = dir.File("part" + std::to_string(i) + ".wav");
        if (i == 1) {
            std::vector<uint8_t> wide(pcm.size() * 2, 0);
            for (size_t s = 0; s < pcm.size() / 2; ++s) {
                wide[4 * s + 2] = pcm[2 * s];
                wide[4 * s + 3] = pcm[2 * s + 1];
            }
            WriteWav(name, wide, 2, kRate, 32);
        } else {
            WriteWav(name, pcm, 2, kRate, 16);
        }
        files.push_back(name);
    }
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    std::vector<std::string> args = {player, "--quiet"};
    args.insert(args.end(), files.begin(), files.end());
    ChildProcess play =
        ChildProcess::Start(args, PlayerEnv(), dir.File("player.out"), dir.File("player.err"));
    ASSERT_TRUE(play.Started()) << play.StartError();
    const auto status = play.Wait(30s);
    const std::vector<uint8_t> rec = FinishRecording();

    EXPECT_TRUE(status && status->Exited(0)) << "player: " << DescribeStatus(status) << "\n"
                                             << ReadText(dir.File("player.err"));
    const RecordingCheck r = RecordingCheck::Whole(rec, stream, kFormat);
    const std::string what = r.Describe();
    ASSERT_TRUE(r.Found()) << what;
    EXPECT_TRUE(r.Faultless()) << what;
    EXPECT_TRUE(r.Complete()) << "a file was cut short: " << what;
}

// Space pauses and space resumes: the recording holds every frame of the file
// exactly once, in order, with silence only where the pause was.
TEST_F(PulsePlayback, PauseAndResumeLoseAndRepeatNothing) {
    const uint64_t seed = 0x6b657374726f0002ull;
    SCOPED_TRACE("pattern seed " + std::to_string(seed));
    const std::vector<uint8_t> pcm = MakeUniquePattern(seed, kRate * 4);
    const std::string wav = MakeWav("counter-4s.wav", pcm, kRate);
    ASSERT_NO_FATAL_FAILURE(StartRecorder());

    // With its status display on, as a user runs it: keys come from the terminal.
    ChildProcess play = ChildProcess::StartOnTerminal({player, wav}, PlayerEnv());
    ASSERT_TRUE(play.Started()) << play.StartError();
    RecordingWatcher watch(recordingPath);
    auto waitRecording = [&](auto condition, std::chrono::milliseconds timeout) {
        return WaitUntil(
            [&] {
                play.Pump();
                watch.Poll();
                return condition() || !play.Running();
            },
            timeout);
    };

    // Pause 0.8 s into the sound, and resume once 0.6 s of silence shows.
    ASSERT_TRUE(waitRecording([&] { return watch.SinceFirstSound() >= kBytesPerSecond * 8 / 10; }, 15s));
    ASSERT_TRUE(play.Running()) << "player ended before the pause: " << DescribeStatus(play.Wait(0ms)) << "\n"
                                << play.Output();
    ASSERT_TRUE(play.Send(" "));
    const bool paused =
        waitRecording([&] { return watch.TrailingSilence() >= kBytesPerSecond * 6 / 10; }, 5s);
    ASSERT_TRUE(play.Send(" "));
    const auto status = play.Wait(30s);
    const std::vector<uint8_t> rec = FinishRecording();

    EXPECT_TRUE(paused) << "no silence in the recording after space was pressed";
    EXPECT_TRUE(status && status->Exited(0)) << "player: " << DescribeStatus(status) << "\n" << play.Output();
    const RecordingCheck r = RecordingCheck::Whole(rec, pcm, kFormat);
    const std::string what = r.Describe();
    ASSERT_TRUE(r.Found()) << what;
    EXPECT_TRUE(r.Faultless()) << what;
    EXPECT_TRUE(r.Complete()) << what;
    ASSERT_EQ(r.Gaps().size(), 1u) << "expected one silence, at the pause: " << what;
    EXPECT_GE(r.Gaps()[0].bytes, kBytesPerSecond / 2) << what;
}

}  // namespace
}  // namespace Kestro::Testing
