// The Windows build while its sound server dies and a new one comes: the
// playing host under Wine (WineHost.h) plays a pattern unique at every
// offset; the private daemon is killed (SIGKILL) mid-play and a new one takes
// its socket a second later, each daemon's monitor recorded with parec.
//
// Wine's PulseAudio driver answers a dead server with
// AUDCLNT_E_DEVICE_INVALIDATED. SDL's WASAPI driver then reports the device
// lost, and the renderer reopens it on the new server as on Linux. Wine's
// DirectSound mixer takes the same error as a reason to stop: its play
// cursor stands still and it reports nothing (SDL's DirectSound driver has no
// way to report a lost device anyway), so the callback is never called again.
// Both are pinned here: the first with the Linux bounds, the second as what
// it is, host calls that never wait included. Without what WineHost.h and
// PulseServer.h need, the tests report SKIPPED.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PulseServer.h"
#include "tests/e2e/ServerReplacement.h"
#include "tests/e2e/WineHost.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FileContents.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/UniquePattern.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 44100;
const StreamFormat kFormat = S16(2, kRate);  // the host's, and the sink's own
const size_t kBytesPerSecond = kFormat.BytesPerSecond();

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// A number the host printed after `label` (e.g. "slowest host call: Play"),
// or -1 when the line is not there.
double Figure(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + label.size());
}

// Milliseconds of the host's "slowest host call: NAME X ms" line.
double SlowestCall(const std::string& out) {
    const std::string label = "slowest host call: ";
    const size_t at = out.find(label);
    if (at == std::string::npos) return -1.0;
    const size_t value = out.find(' ', at + label.size());
    return value == std::string::npos ? -1.0 : std::atof(out.c_str() + value);
}

class WindowsServerFault : public E2eTest {
protected:
    void SetUp() override {
        const std::string missing = host.Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (server_.Dir().empty())
            GTEST_SKIP() << "KESTRO_PULSE_DIR is not set (scripts/pulse-start.sh sets it)";
        ASSERT_NO_FATAL_FAILURE(ExpectServerRunning());
    }

    // Plays `seconds` of a unique pattern on `driver`, kills the server two
    // seconds into the sound and starts a new one a second later. The host
    // waits `waitSeconds` past the stream's length for its end.
    std::optional<ExitStatus> PlayAcrossAKill(const char* driver, int seconds, int waitSeconds) {
        pcm = MakeUniquePattern(0x6b657374726f0201ull, kRate * seconds);
        EXPECT_TRUE(WriteBytes(dir.File("stream.raw"), pcm));
        EXPECT_EQ(before.Start(dir.File("before.raw"), dir.File("parec-before.log")), "");
        // Wine's own queue at the server (30 ms) is what the break loses;
        // silence it puts in when a busy machine delays it is allowed.
        ChildProcess play = host.Start(driver,
                                       {"--stream-in", dir.File("stream.raw"), "--tail-ms", "500", "--wait-s",
                                        std::to_string(waitSeconds)},
                                       dir);
        EXPECT_TRUE(play.Started()) << play.StartError();
        EXPECT_TRUE(WaitForSound(before, play, 2 * kBytesPerSecond));
        EXPECT_TRUE(play.Running()) << "the host ended before the kill: " << DescribeStatus(play.Wait(0ms))
                                    << "\n"
                                    << ReadText(dir.File("host.err"));
        EXPECT_EQ(KillAndReplaceASecondLater(server_, after, dir), "");
        const auto status = play.Wait(std::chrono::seconds(seconds + waitSeconds + 30));
        EXPECT_TRUE(after.FinishAfter(kBytesPerSecond / 2)) << "the recording stalled after the host exited";
        before.Stop();
        out = ReadText(dir.File("host.out"), 1 << 16);
        std::printf("%s host:\n%s", driver, out.c_str());
        return status;
    }

    // No host call waited for the dead server or Wine (a generous bound:
    // a busy machine delays a call, a wait for the device takes seconds).
    void ExpectNoHostCallWaited() {
        EXPECT_GE(SlowestCall(out), 0.0) << out;
        EXPECT_LT(SlowestCall(out), 500.0) << out;
        EXPECT_GE(Figure(out, "release took "), 0.0) << out;
        EXPECT_LT(Figure(out, "release took "), 1000.0) << out;
    }

    WineHost host;
    std::vector<uint8_t> pcm;
    ParecRecorder before;
    ParecRecorder after;
    std::string out;
};

// Through WASAPI the loss is reported and the renderer comes back by itself:
// the two recordings hold the whole stream, as kestro-play's do on Linux.
TEST_F(WindowsServerFault, WasapiKilledServerReplacedASecondLaterLosesAtMostWhatItHeld) {
    const auto status = PlayAcrossAKill("wasapi", 6, 10);
    ASSERT_TRUE(status && status->Exited(0)) << "playing host: " << DescribeStatus(status) << "\n"
                                             << ReadText(dir.File("host.err"));
    EXPECT_NE(out.find("device lost at"), std::string::npos) << out;
    EXPECT_NE(out.find("device back at"), std::string::npos) << out;
    ExpectTheFileAcrossTheBreak(before.Bytes(), after.Bytes(), pcm, "wasapi");
    ExpectNoHostCallWaited();
}

// Through DirectSound nothing tells the loss: the device is never reported
// lost, the clock stands where the sound stopped (what the dead server held
// at most past what was heard), nothing reaches the new server, and the
// stream never ends; every host call, the last release included, returns.
TEST_F(WindowsServerFault, DirectSoundKilledServerStopsTheStreamWithoutALoss) {
    constexpr int kSeconds = 4;
    const auto status = PlayAcrossAKill("directsound", kSeconds, 3);
    ASSERT_TRUE(status.has_value()) << "the host still runs";
    EXPECT_TRUE(status->Exited(1)) << DescribeStatus(status);
    EXPECT_NE(ReadText(dir.File("host.err")).find("the stream did not end in time"), std::string::npos)
        << ReadText(dir.File("host.err"));
    EXPECT_EQ(out.find("device lost at"), std::string::npos) << out;

    const RecordingCheck heard = RecordingCheck::Lossy(before.Bytes(), pcm, kFormat);
    EXPECT_TRUE(heard.Faultless()) << heard.Describe();
    ASSERT_TRUE(heard.Found()) << heard.Describe();
    const RecordingCheck later = RecordingCheck::WithBreaks(after.Bytes(), pcm, kFormat);
    EXPECT_FALSE(later.Found()) << "the new server heard the stream: " << later.Describe();

    const double heardUs = static_cast<double>(heard.Pieces().back().StreamEnd()) * 1e6 / kBytesPerSecond;
    const double clockUs = Figure(out, "clock at the end: ");
    std::printf("directsound: heard %.0f ms, the clock stood at %.0f ms of %d s\n", heardUs / 1000,
                clockUs / 1000, kSeconds);
    EXPECT_GE(clockUs, heardUs) << out;
    EXPECT_LE(clockUs, heardUs + 250000) << out;
    ExpectNoHostCallWaited();
}

}  // namespace
}  // namespace Kestro::Testing
