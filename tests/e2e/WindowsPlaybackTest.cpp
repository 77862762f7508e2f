// The Windows build through Windows' own sound stack: the playing host of the
// Windows build (tests/install/host/PlayingHost.cpp) runs under Wine and
// plays a 16-bit stereo 44 100 Hz stream through AudioRendererSDL.dll and
// SDL's WASAPI or DirectSound driver; Wine's PulseAudio driver takes it to
// the private daemon's null sink, whose monitor parec records. The host
// writes out the stream it played, so the recording is checked against the
// very bytes. Without what WineHost.h needs, the tests report SKIPPED.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/WineHost.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FileContents.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

const StreamFormat kFormat = S16(2, 44100);  // the playing host's, and the sink's
constexpr int kSeconds = 3;

struct DriverCase {
    const char* driver;      // SDL_AUDIODRIVER inside Wine
    bool silenceMayBeAdded;  // the driver may put silence between the stream's bytes
};

class WindowsPlayback : public E2eTest, public ::testing::WithParamInterface<DriverCase> {
protected:
    void SetUp() override {
        const std::string missing = host.Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    WineHost host;
    ParecRecorder recorder;
};

TEST_P(WindowsPlayback, TheWholeStreamIsHeardInOrder) {
    const DriverCase c = GetParam();
    const std::string recording = dir.File("recording.raw");
    const std::string streamFile = dir.File("stream.raw");
    ASSERT_EQ(recorder.Start(recording, dir.File("parec.log")), "");

    // Wine's PulseAudio driver keeps three of its 10 ms periods queued at
    // the server, which a busy machine misses now and then (Wine then fills
    // in silence); a 250 ms queue (PULSE_LATENCY_MSEC, read by libpulse)
    // rides that out. Such a queue fills once at the start, with a break:
    // a second of the open device's silence before Play lets that pass.
    // Half a second with the device open past the end: Wine's and the
    // server's buffers still hold the last bytes when the renderer is done.
    ChildProcess play = host.Start(c.driver,
                                   {"--seconds", std::to_string(kSeconds), "--preroll-ms", "1000",
                                    "--tail-ms", "500", "--stream-out", streamFile},
                                   dir, {{"PULSE_LATENCY_MSEC", "250"}});
    ASSERT_TRUE(play.Started()) << play.StartError();
    const auto status = play.Wait(60s);
    EXPECT_TRUE(recorder.FinishAfter(kFormat.BytesPerSecond() / 2)) << "the recording stalled";
    ASSERT_TRUE(status && status->Exited(0)) << "playing host: " << DescribeStatus(status) << "\n"
                                             << ReadText(dir.File("host.err"));

    const std::vector<uint8_t> stream = ReadFile(streamFile);
    ASSERT_EQ(stream.size(), kFormat.BytesPerSecond() * kSeconds);
    const RecordingCheck r = RecordingCheck::Whole(recorder.Bytes(), stream, kFormat);
    const std::string what = r.Describe();
    ASSERT_TRUE(r.Found()) << what;
    // Nothing lost, repeated, reordered or foreign: silence left out, what
    // was heard is the stream exactly.
    EXPECT_TRUE(r.Faultless()) << what;
    EXPECT_TRUE(r.Complete()) << what;

    size_t added = 0;
    for (const SilenceGap& g : r.Gaps()) {
        std::printf("%s: %zu bytes of silence after stream byte %zu\n", c.driver, g.bytes, g.streamOffset);
        added += g.bytes;
    }
    std::printf("%s: %zu bytes heard, %zu of silence added inside the stream in %zu places\n", c.driver,
                r.HeardBytes(), added, r.Gaps().size());
    RecordProperty("silence_added_bytes", static_cast<int>(added));
    if (!c.silenceMayBeAdded) {
        EXPECT_TRUE(r.Gaps().empty()) << "silence inside the stream: " << what;
    }
}

// WASAPI must play the stream as it is. Wine's DirectSound was seen to put
// silence into a stream (8 192 bytes after the first 4 096, with a plain SDL
// program, or a few frames here and there): it must lose and reorder
// nothing, and the silence it adds is printed.
INSTANTIATE_TEST_SUITE_P(Drivers, WindowsPlayback,
                         ::testing::Values(DriverCase{"wasapi", false}, DriverCase{"directsound", true}),
                         [](const ::testing::TestParamInfo<DriverCase>& info) {
                             return std::string(info.param.driver);
                         });

}  // namespace
}  // namespace Kestro::Testing
