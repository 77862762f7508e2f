// The reader of sound-server recordings must tell a clean playback from a
// lost, repeated or cut-short one, or the end-to-end tests prove nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecordingCheck.h"
#include "tests/e2e/RecordingPieces.h"
#include "tests/support/DiskRecording.h"

namespace Kestro::Testing {
namespace {

// Builds synthetic recordings from slices of a generated pattern, stretches of zero bytes and
// foreign patterns, then checks what CheckRecording and FollowPieces report for each. The pattern
// itself is tested too, because both readers take zero frames for silence and locate sound by
// searching for its first bytes. CheckRecording stops at the first departure from the file, while
// FollowPieces goes on and totals losses and repeats. The tables count in frames, whereas the
// readers return byte offsets, so expectations are multiplied by this frame size.
constexpr size_t kFrame = 4;

std::vector<uint8_t> Silence(size_t frames) { return std::vector<uint8_t>(frames * kFrame, 0); }

// Takes the half-open range [fromFrame, toFrame), so Slice(file, 0, 700) and Slice(file, 700, n)
// meet without overlap. There is no bounds check: callers must keep fromFrame <= toFrame <= the
// file's frame count.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, size_t fromFrame, size_t toFrame) {
    return std::vector<uint8_t>(file.begin() + fromFrame * kFrame, file.begin() + toFrame * kFrame);
}

// Adds nothing at the seams, so two slices that don't follow each other in the file make an abrupt
// break, without silence.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(UniquePattern, HasNoSilentFrameAndNoRepeatedProbe) {
    const std::vector<uint8_t> file = MakeUniquePattern(42, 44100 * 4);
    ASSERT_EQ(file.size(), 44100u * 4 * kFrame);
    // Steps by one 16-bit sample, which is stricter than the readers need: if no sample is zero,
    // no 4-byte frame can be all zero.
    for (size_t i = 0; i < file.size(); i += 2)
        ASSERT_FALSE(file[i] == 0 && file[i + 1] == 0) << "sample " << i / 2;
    // Probes at a few offsets occur exactly once.
    for (size_t frame : {size_t{0}, size_t{1}, size_t{44100}, size_t{44100 * 4 - 64}}) {
        SCOPED_TRACE(frame);
        // 64 frames are 256 bytes, the default probe length of both readers. The last offset in
        // the list is the highest at which such a slice still fits in the file.
        const std::vector<uint8_t> probe = Slice(file, frame, frame + 64);
        const long long first = Find(file, probe);
        EXPECT_EQ(first, static_cast<long long>(frame * kFrame));
        EXPECT_EQ(Find(file, probe, static_cast<size_t>(first) + 1), -1);
    }
}

TEST(CheckRecording, TellsCleanPlaybackFromLossRepeatAndTruncation) {
    const size_t n = 2000;  // frames in the file
    const std::vector<uint8_t> file = MakeUniquePattern(7, n);

    // complete and clean differ when the whole file was heard but other sound surrounds it: stale
    // audio after the end gives complete with a fault.
    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        bool complete;
        bool clean;
        // Counts silence inside the file that its next bytes follow. Leading and trailing silence
        // don't count, nor does silence before a loss or repeat, since CheckRecording stops there
        // without storing a gap.
        size_t gaps;
        size_t heardFrames;
        const char* faultWord;  // expected in the fault text, "" for none
    };
    // In the repeat case the reader has heard 1000 frames, skips 400 silent ones and finds file
    // frame 600 instead of 1000, so frames 600..999 are reported as repeated and heardFrames stays
    // 1000.
    const std::vector<Case> cases = {
        {"exact", file, true, true, 0, n, ""},
        {"silence around", Join({Silence(300), file, Silence(500)}), true, true, 0, n, ""},
        {"pause gap",
         Join({Silence(10), Slice(file, 0, 700), Silence(900), Slice(file, 700, n), Silence(10)}), true, true,
         1, n, ""},
        {"cut short before the last frames", Join({Silence(10), Slice(file, 0, n - 300), Silence(2000)}),
         false, false, 0, n - 300, ""},
        {"recording ends early", Join({Silence(10), Slice(file, 0, n - 1)}), false, false, 0, n - 1, ""},
        {"lost frames", Join({Slice(file, 0, 500), Slice(file, 800, n)}), false, false, 0, 500, "loss"},
        {"lost frames behind silence", Join({Slice(file, 0, 500), Silence(50), Slice(file, 800, n)}), false,
         false, 0, 500, "loss"},
        {"repeated frames at resume", Join({Slice(file, 0, 1000), Silence(400), Slice(file, 600, n)}), false,
         false, 0, 1000, "repeat"},
        {"stale audio after the end", Join({file, Silence(100), Slice(file, n - 500, n)}), true, false, 0, n,
         "repeat"},
        {"sound before the start", Join({Slice(file, 1500, 1600), Silence(100), file}), true, false, 0, n,
         "before the file"},
        {"never played", Silence(3000), false, false, 0, 0, "not in the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = CheckRecording(c.recording, file, kFrame);
        // Adds the reader's full account to any failure below; 44100 * kFrame is the byte rate it
        // uses to turn offsets into milliseconds.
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
    const RecordingCheck r = CheckRecording(
        Join({Silence(3), Slice(file, 0, 321), Silence(77), Slice(file, 321, 1000)}), file, kFrame);
    ASSERT_TRUE(r.Clean()) << Describe(r, kFrame, 44100 * kFrame);
    // Must be fatal, because the checks below index gaps[0].
    ASSERT_EQ(r.gaps.size(), 1u);
    EXPECT_EQ(r.start, 3 * kFrame);
    EXPECT_EQ(r.gaps[0].fileOffset, 321 * kFrame);
    // The recording offset includes the leading silence, the file offset does not: sound stops at
    // byte 1284 of the file but at byte 1296 of the recording.
    EXPECT_EQ(r.gaps[0].recordingOffset, (3 + 321) * kFrame);
    EXPECT_EQ(r.gaps[0].bytes, 77 * kFrame);
}

// A server that dies and comes back breaks the recording into pieces; the
// reader must measure what went missing or came twice at each break, or the
// server tests cannot hold the player to its bounds.
TEST(FollowPieces, MeasuresLossAndRepeatAtEachBreak) {
    const size_t n = 3000;
    const std::vector<uint8_t> file = MakeUniquePattern(11, n);

    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        size_t pieces;
        // Can be less than pieces - 1: silence splits the sound into two pieces, but if the second
        // starts at the file byte where the first ended, that join is no break.
        size_t breaks;
        size_t lostBefore, lostBetween, lostAfter, repeated;  // frames
        // Repeats don't prevent completeness, but a loss or a fault does.
        bool complete;
        const char* faultWord;  // expected in the fault text, "" for none
    };
    // Foreign sound ends the reading, so everything past frame 1000 counts as lost after, even
    // though the file resumes later. The four-frame run is a true part of the file, yet its 16
    // bytes are below the 64-byte minimum probe and it gets the same fault. With silence only, the
    // whole file counts as lost before and nothing as lost after.
    const std::vector<Case> cases = {
        {"whole", Join({Silence(5), file, Silence(5)}), 1, 0, 0, 0, 0, 0, true, ""},
        {"silence between, nothing lost", Join({Slice(file, 0, 1000), Silence(400), Slice(file, 1000, n)}), 2,
         0, 0, 0, 0, 0, true, ""},
        {"loss at the break", Join({Slice(file, 0, 1000), Silence(44), Slice(file, 1200, n)}), 2, 1, 0, 200,
         0, 0, false, ""},
        {"loss without silence", Join({Slice(file, 0, 1000), Slice(file, 1100, n)}), 2, 1, 0, 100, 0, 0,
         false, ""},
        {"repeat at the break", Join({Slice(file, 0, 1000), Silence(44), Slice(file, 900, n)}), 2, 1, 0, 0, 0,
         100, true, ""},
        {"two recordings joined", Join({Slice(file, 0, 1500), Slice(file, 1400, n)}), 2, 1, 0, 0, 0, 100,
         true, ""},
        {"loss and repeat",
         Join({Slice(file, 0, 800), Slice(file, 900, 2000), Silence(1), Slice(file, 1990, n)}), 3, 2, 0, 100,
         0, 10, false, ""},
        {"start and end missing", Join({Silence(9), Slice(file, 100, n - 50)}), 1, 0, 100, 0, 50, 0, false,
         ""},
        {"foreign sound", Join({Slice(file, 0, 1000), MakeUniquePattern(12, 200), Slice(file, 1000, n)}), 1,
         0, 0, 0, n - 1000, 0, false, "not in the file"},
        {"too short to place", Join({Slice(file, 0, 1000), Silence(3), Slice(file, 1000, 1004), Silence(3)}),
         1, 0, 0, 0, n - 1000, 0, false, "not in the file"},
        {"silence only", Silence(500), 0, 0, n, 0, 0, 0, false, "no sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingBreaks r = FollowPieces(c.recording, file, kFrame);
        SCOPED_TRACE(Describe(r, kFrame, 44100 * kFrame));
        EXPECT_EQ(r.pieces.size(), c.pieces);
        EXPECT_EQ(r.breaks, c.breaks);
        EXPECT_EQ(r.lostBefore, c.lostBefore * kFrame);
        EXPECT_EQ(r.lostBetween, c.lostBetween * kFrame);
        EXPECT_EQ(r.lostAfter, c.lostAfter * kFrame);
        EXPECT_EQ(r.repeated, c.repeated * kFrame);
        EXPECT_EQ(r.Complete(), c.complete);
        // A plain loss or repeat shows up in the counters and leaves the fault empty, so the text
        // is compared in both branches.
        if (*c.faultWord)
            EXPECT_NE(r.fault.find(c.faultWord), std::string::npos) << r.fault;
        else
            EXPECT_EQ(r.fault, "");
    }
}

TEST(FollowPieces, WorstBreakIsTheLargestSingleOne) {
    const std::vector<uint8_t> file = MakeUniquePattern(13, 4000);
    // The pieces are [0,1000), [1030,2000), [2500,3000) and [2980,4000): the breaks lose 30
    // frames, lose 500 and repeat 20. The total adds both losses to 530, while the worst stays at
    // 500.
    const RecordingBreaks r = FollowPieces(Join({Slice(file, 0, 1000), Slice(file, 1030, 2000),
                                                 Slice(file, 2500, 3000), Slice(file, 2980, 4000)}),
                                           file, kFrame);
    SCOPED_TRACE(Describe(r, kFrame, 44100 * kFrame));
    EXPECT_EQ(r.worstLoss, 500 * kFrame);
    EXPECT_EQ(r.lostBetween, 530 * kFrame);
    EXPECT_EQ(r.worstRepeat, 20 * kFrame);
}

}  // namespace
}  // namespace Kestro::Testing
