// The reader of sound-server recordings must tell a clean playback from a
// lost, repeated or cut-short one, or the end-to-end tests prove nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecordingCheck.h"
#include "tests/support/DiskRecording.h"

namespace Kestro::Testing {
namespace {

constexpr size_t kFrame = 4;

std::vector<uint8_t> Silence(size_t frames) { return std::vector<uint8_t>(frames * kFrame, 0); }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, size_t fromFrame, size_t toFrame) {
    return std::vector<uint8_t>(file.begin() + fromFrame * kFrame, file.begin() + toFrame * kFrame);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(UniquePattern, HasNoSilentFrameAndNoRepeatedProbe) {
    const std::vector<uint8_t> file = MakeUniquePattern(42, 44100 * 4);
    ASSERT_EQ(file.size(), 44100u * 4 * kFrame);
    for (size_t i = 0; i < file.size(); i += 2) ASSERT_FALSE(file[i] == 0 && file[i + 1] == 0) << "sample " << i / 2;
    // Probes at a few offsets occur exactly once.
    for (size_t frame : {size_t{0}, size_t{1}, size_t{44100}, size_t{44100 * 4 - 64}}) {
        SCOPED_TRACE(frame);
        const std::vector<uint8_t> probe = Slice(file, frame, frame + 64);
        const long long first = Find(file, probe);
        EXPECT_EQ(first, static_cast<long long>(frame * kFrame));
        EXPECT_EQ(Find(file, probe, static_cast<size_t>(first) + 1), -1);
    }
}

TEST(CheckRecording, TellsCleanPlaybackFromLossRepeatAndTruncation) {
    const size_t n = 2000;  // frames in the file
    const std::vector<uint8_t> file = MakeUniquePattern(7, n);

    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        bool complete;
        bool clean;
        size_t gaps;
        size_t heardFrames;
        const char* faultWord;  // expected in the fault text, "" for none
    };
    const std::vector<Case> cases = {
        {"exact", file, true, true, 0, n, ""},
        {"silence around", Join({Silence(300), file, Silence(500)}), true, true, 0, n, ""},
        {"pause gap", Join({Silence(10), Slice(file, 0, 700), Silence(900), Slice(file, 700, n), Silence(10)}), true,
         true, 1, n, ""},
        {"cut short before the last frames",
         Join({Silence(10), Slice(file, 0, n - 300), Silence(2000)}), false, false, 0, n - 300, ""},
        {"recording ends early", Join({Silence(10), Slice(file, 0, n - 1)}), false, false, 0, n - 1, ""},
        {"lost frames", Join({Slice(file, 0, 500), Slice(file, 800, n)}), false, false, 0, 500, "loss"},
        {"lost frames behind silence", Join({Slice(file, 0, 500), Silence(50), Slice(file, 800, n)}), false, false, 0,
         500, "loss"},
        {"repeated frames at resume",
         Join({Slice(file, 0, 1000), Silence(400), Slice(file, 600, n)}), false, false, 0, 1000, "repeat"},
        {"stale audio after the end", Join({file, Silence(100), Slice(file, n - 500, n)}), true, false, 0, n,
         "repeat"},
        {"sound before the start", Join({Slice(file, 1500, 1600), Silence(100), file}), true, false, 0, n,
         "before the file"},
        {"never played", Silence(3000), false, false, 0, 0, "not in the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = CheckRecording(c.recording, file, kFrame);
        SCOPED_TRACE(Describe(r, kFrame, 44100 * kFrame));
        EXPECT_EQ(r.Complete(), c.complete);
        EXPECT_EQ(r.Clean(), c.clean);
        EXPECT_EQ(r.gaps.size(), c.gaps);
        EXPECT_EQ(r.heardBytes, c.heardFrames * kFrame);
        if (*c.faultWord) {
            EXPECT_NE(r.fault.find(c.faultWord), std::string::npos) << r.fault;
        } else if (c.clean) {
            EXPECT_EQ(r.fault, "");
        }
    }
}

TEST(CheckRecording, PauseGapIsPlacedAtTheFrameWhereSoundStopped) {
    const std::vector<uint8_t> file = MakeUniquePattern(9, 1000);
    const RecordingCheck r =
        CheckRecording(Join({Silence(3), Slice(file, 0, 321), Silence(77), Slice(file, 321, 1000)}), file, kFrame);
    ASSERT_TRUE(r.Clean()) << Describe(r, kFrame, 44100 * kFrame);
    ASSERT_EQ(r.gaps.size(), 1u);
    EXPECT_EQ(r.start, 3 * kFrame);
    EXPECT_EQ(r.gaps[0].fileOffset, 321 * kFrame);
    EXPECT_EQ(r.gaps[0].recordingOffset, (3 + 321) * kFrame);
    EXPECT_EQ(r.gaps[0].bytes, 77 * kFrame);
}

}  // namespace
}  // namespace Kestro::Testing
