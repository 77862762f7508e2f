// The reader of device recordings must tell a clean playback from a lost,
// repeated, foreign or cut-short one, or the tests that play through a device
// prove nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/DiskRecording.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/UniquePattern.h"

namespace Kestro::Testing {
namespace {

// Two channels of 16-bit samples. The helpers below take this format by default, so a test in
// another format must pass its own to each call.
const StreamFormat kFormat = S16(2, 44100);
// Bytes in one frame of kFormat, 2 channels x 2 bytes. The tables count in frames while
// RecordingCheck answers in bytes, so this must change together with kFormat.
constexpr size_t kFrame = 4;

// Fills with the format's own silence byte rather than a fixed zero, since u8 is silent at 0x80.
std::vector<uint8_t> Silence(size_t frames, const StreamFormat& f = kFormat) {
    return std::vector<uint8_t>(frames * f.BytesPerFrame(), f.SilenceByte());
}

// Copies frames [fromFrame, toFrame). The end is left out, so Slice(file, 0, 700) and Slice(file,
// 700, n) meet without losing or doubling a frame. Both bounds must lie within `file`, as the
// iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, size_t fromFrame, size_t toFrame,
                           const StreamFormat& f = kFormat) {
    return std::vector<uint8_t>(file.begin() + fromFrame * f.BytesPerFrame(),
                                file.begin() + toFrame * f.BytesPerFrame());
}

// Puts the parts end to end with nothing between them, so the place of a part in the recording is
// the sum of the sizes before it. The tests work out their expected offsets this way.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The fault names `word`; an empty word expects no fault.
void ExpectFault(const RecordingCheck& r, const char* word) {
    // Looks at the first character, so `word` must not be null. Searching for a word leaves the
    // offsets and the rest of the fault text free to vary.
    if (*word) {
        EXPECT_NE(r.Fault().find(word), std::string::npos) << r.Fault();
    } else {
        EXPECT_EQ(r.Fault(), "");
    }
}

// The reader rests on both properties: it takes a zero s16 sample for silence, and it places sound
// in the stream by searching for a short probe. A silent sample would split a piece, and a
// repeated probe could place sound at the wrong offset.
TEST(UniquePattern, HasNoSilentFrameAndNoRepeatedProbe) {
    const std::vector<uint8_t> file = MakeUniquePattern(42, 44100 * 4);
    ASSERT_EQ(file.size(), 44100u * 4 * kFrame);
    // Steps by one 2-byte sample, not by a frame, because silence is judged per sample: a zero in
    // one channel would be enough to mislead the reader.
    for (size_t i = 0; i < file.size(); i += 2)
        ASSERT_FALSE(file[i] == 0 && file[i + 1] == 0) << "sample " << i / 2;
    // Probes at a few offsets occur exactly once.
    for (size_t frame : {size_t{0}, size_t{1}, size_t{44100}, size_t{44100 * 4 - 64}}) {
        SCOPED_TRACE(frame);
        // 64 frames are 256 bytes, the longest probe the reader takes. The last offset in the list
        // is the last one where such a probe still fits.
        const std::vector<uint8_t> probe = Slice(file, frame, frame + 64);
        const long long first = Find(file, probe);
        EXPECT_EQ(first, static_cast<long long>(frame * kFrame));
        // Searches on from one byte past the match, not from its end, so that an overlapping
        // repeat is not skipped. If the first search gave -1, the sum wraps to 0 and the whole
        // file is searched again.
        EXPECT_EQ(Find(file, probe, static_cast<size_t>(first) + 1), -1);
    }
}

TEST(RecordingCheckWhole, TellsCleanPlaybackFromLossRepeatAndTruncation) {
    const size_t n = 2000;  // frames in the file
    const std::vector<uint8_t> file = MakeUniquePattern(7, n);

    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        // The whole stream was heard, whatever else the recording holds: stale audio after the end
        // leaves this true.
        bool complete;
        // Needs both a complete stream and no fault. A recording cut short has no fault text, yet
        // is not clean.
        bool clean;
        // Silences between two heard pieces. Silence before the first or after the last piece does
        // not count, nor does one after which the walk stops at a fault.
        size_t gaps;
        // What was heard before the walk ended, not all the stream sound in the recording.
        size_t heardFrames;
        const char* faultWord;  // expected in the fault text, "" for no fault
    };
    // With "lost frames", frames 0..499 match, then frame 800 stands where 500 is due. The probe
    // is found later in the stream, so the fault is a loss and the walk ends with 500 frames
    // heard, not 1700. "sound before the start" differs: no piece has been heard yet, so the
    // reader notes the fault, looks for the stream's first 256 bytes and follows it from there,
    // which makes the result complete but not clean.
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
         "before the stream starts"},
        {"never played", Silence(3000), false, false, 0, 0, "not in the recording"},
        {"foreign sound", Join({Slice(file, 0, 900), std::vector<uint8_t>(64, 0x55), Slice(file, 900, n)}),
         false, false, 0, 900, "not in the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = RecordingCheck::Whole(c.recording, file, kFormat);
        SCOPED_TRACE(r.Describe());
        EXPECT_EQ(r.Complete(), c.complete);
        EXPECT_EQ(r.Clean(), c.clean);
        EXPECT_EQ(r.Gaps().size(), c.gaps);
        EXPECT_EQ(r.HeardBytes(), c.heardFrames * kFrame);
        ExpectFault(r, c.faultWord);
    }
}

// Checks the two offset scales against each other: a gap has one place in the stream and another
// in the recording, which differ by the silence heard before it, here 3 frames.
TEST(RecordingCheckWhole, PauseGapIsPlacedAtTheFrameWhereSoundStopped) {
    const std::vector<uint8_t> file = MakeUniquePattern(9, 1000);
    const RecordingCheck r = RecordingCheck::Whole(
        Join({Silence(3), Slice(file, 0, 321), Silence(77), Slice(file, 321, 1000)}), file, kFormat);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    // Must be an ASSERT, since the lines below index the first gap.
    ASSERT_EQ(r.Gaps().size(), 1u);
    EXPECT_EQ(r.Start(), 3 * kFrame);
    // Frames 0..320 played before the silence, so the next one due is 321, at stream byte 1284. In
    // the recording the gap starts 3 frames later, at byte 1296.
    EXPECT_EQ(r.Gaps()[0].streamOffset, 321 * kFrame);
    EXPECT_EQ(r.Gaps()[0].recordingOffset, (3 + 321) * kFrame);
    EXPECT_EQ(r.Gaps()[0].bytes, 77 * kFrame);
    // One past the last heard byte: 3 silent frames, 1000 of sound and 77 of gap make 1080 frames,
    // or 4320 bytes.
    EXPECT_EQ(r.End(), (3 + 1000 + 77) * kFrame);
}

// Silence is a whole sample of the format's silence byte: a byte of a sample
// that equals it is data, and a silent sample of another format is sound.
TEST(RecordingCheckWhole, SilenceIsAWholeSampleOfTheFormatsSilenceByte) {
    // s16 samples 0x0100 and 0x0001: each holds one zero byte.
    const std::vector<uint8_t> s16 = {0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00};
    const StreamFormat u8 = U8(1, 8000);
    const std::vector<uint8_t> u8Stream = MakePattern(u8, 0, 300);
    // In the s16 row the first piece ends in a zero byte and the second begins with one, with four
    // zero bytes between them. Read by whole samples, the gap lies at stream byte 4; read byte by
    // byte, it would swallow data on both sides. In the last row, zeros before a u8 stream are
    // sound before its start, hence a fault.
    const struct {
        const char* name;
        StreamFormat format;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> recording;
        bool clean;
        size_t gapAt;  // stream offset of the one gap, when clean
    } cases[] = {
        {"s16 zero bytes next to a gap", S16(1, 8000), s16,
         Join({{0, 0}, {0x00, 0x01, 0x01, 0x00}, {0, 0, 0, 0}, {0x00, 0x01, 0x01, 0x00}}), true, 4},
        {"u8 plays silence as 0x80", u8, u8Stream,
         Join({Silence(5, u8), Slice(u8Stream, 0, 100, u8), Silence(9, u8), Slice(u8Stream, 100, 300, u8)}),
         true, 100},
        {"u8 zeros are sound", u8, u8Stream, Join({std::vector<uint8_t>(5, 0x00), u8Stream}), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = RecordingCheck::Whole(c.recording, c.stream, c.format);
        EXPECT_EQ(r.Clean(), c.clean) << r.Describe();
        // The unclean row has no expected gap, and its gapAt of 0 is just a filler.
        if (c.clean) {
            ASSERT_EQ(r.Gaps().size(), 1u) << r.Describe();
            EXPECT_EQ(r.Gaps()[0].streamOffset, c.gapAt);
        }
    }
}

TEST(RecordingCheckWhole, TellsHowMuchOfTheStreamEachPrefixOfTheRecordingHolds) {
    const std::vector<uint8_t> file = MakeUniquePattern(11, 100);
    // 10 silent frames, frames 0..39, 20 silent frames, frames 40..99, and a part sample.
    const std::vector<uint8_t> rec =
        Join({Silence(10), Slice(file, 0, 40), Silence(20), Slice(file, 40, 100), {1}});
    // The single byte at the end is less than a sample, so the walk stops there without a fault
    // and the recording stays clean.
    const RecordingCheck r = RecordingCheck::Whole(rec, file, kFormat);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    // Prefix lengths on both sides of each change between silence and sound. A prefix of 71 frames
    // holds 10 silent, 40 heard, 20 silent and 1 more heard, which makes 41. The last one is
    // longer than the recording and must give the full 100.
    const struct {
        size_t recordingFrames;
        size_t heardFrames;
    } cases[] = {{0, 0}, {10, 0}, {11, 1}, {50, 40}, {70, 40}, {71, 41}, {130, 100}, {1000, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordingFrames);
        EXPECT_EQ(r.HeardWithin(c.recordingFrames * kFrame), c.heardFrames * kFrame);
    }
    EXPECT_EQ(r.HeardWithin(10 * kFrame + 3), 3u) << "a prefix ending inside a frame counts its bytes";
    EXPECT_EQ(r.LongestGap(), 20 * kFrame);
}

TEST(RecordingCheckLossy, AllowsMissingBytesButNeitherRepeatsNorForeignSound) {
    const size_t n = 3000;
    const std::vector<uint8_t> file = MakeUniquePattern(13, n);
    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        // No sound that the reading forbids. Lost frames do not matter here, not even a missing
        // end.
        bool faultless;
        // The stream's last frames were heard. This is separate from `faultless`: "end unheard"
        // has no fault, and "sound after the end" has one although the end was heard.
        bool endHeard;
        size_t heardFrames;
        const char* faultWord;  // expected in the fault text, "" for no fault
    };
    // This reading searches forward from the next expected frame. In "pieces with losses" it jumps
    // from 400 to 900 and from 1200 to 2000, hearing 400 + 300 + 1000 frames. In "repeat" frame
    // 500 lies behind the expected 1000, so the walk ends there with 1000 heard.
    const std::vector<Case> cases = {
        {"whole", Join({Silence(5), file, Silence(5)}), true, true, n, ""},
        {"pieces with losses",
         Join({Slice(file, 0, 400), Silence(30), Slice(file, 900, 1200), Slice(file, 2000, n)}), true, true,
         400 + 300 + 1000, ""},
        {"loss at the start", Join({Silence(30), Slice(file, 100, n)}), true, true, n - 100, ""},
        {"end unheard", Join({Slice(file, 0, 1000), Silence(30), Slice(file, 1500, 2500), Silence(600)}),
         true, false, 2000, ""},
        {"repeat", Join({Slice(file, 0, 1000), Silence(30), Slice(file, 500, n)}), false, false, 1000,
         "repeat"},
        {"foreign sound", Join({Slice(file, 0, 1000), Silence(30), std::vector<uint8_t>(64, 0x55)}), false,
         false, 1000, "not in the stream"},
        {"sound after the end", Join({file, Silence(30), Slice(file, 10, 20)}), false, true, n,
         "after the stream's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = RecordingCheck::Lossy(c.recording, file, kFormat);
        SCOPED_TRACE(r.Describe());
        EXPECT_EQ(r.Faultless(), c.faultless);
        EXPECT_EQ(r.EndHeard(), c.endHeard);
        EXPECT_EQ(r.HeardBytes(), c.heardFrames * kFrame);
        ExpectFault(r, c.faultWord);
    }
}

// A server that dies and comes back breaks the recording into pieces; the
// reader must measure what went missing or came twice at each break, or the
// server tests cannot hold the player to its bounds.
TEST(RecordingCheckWithBreaks, MeasuresLossAndRepeatAtEachBreak) {
    const size_t n = 3000;
    const std::vector<uint8_t> file = MakeUniquePattern(11, n);

    struct Case {
        const char* name;
        std::vector<uint8_t> recording;
        // A new piece starts after silence as well as after a jump in the stream, so there can be
        // more pieces than breaks.
        size_t pieces;
        // Places between two pieces where the stream does not go on from where it stopped. Silence
        // with nothing lost is no break, and neither is loss at the start or end.
        size_t breaks;
        // Loss before the first piece, between pieces and after the last one is kept apart. With
        // no piece at all, the whole stream counts as lost before.
        size_t lostBefore, lostBetween, lostAfter, repeated;  // frames
        // Compared with Clean() below. In this reading a repeat does not spoil it, but lost frames
        // or a fault do.
        bool complete;
        const char* faultWord;  // expected in the fault text, "" for no fault
    };
    // In "loss and repeat" the stream jumps from frame 800 to 900, losing 100, and after one
    // silent frame goes back from 2000 to 1990, repeating 10: three pieces, two breaks. A jump
    // needs at least 64 bytes of sound to be placed, and four frames are 16. The frames of "short
    // piece going on" match the next expected ones directly, so they need no search.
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
         0, 0, 0, n - 1000, 0, false, "not in the stream"},
        // Four frames from elsewhere in the stream could be anywhere in it.
        {"too short to place", Join({Slice(file, 0, 1000), Silence(3), Slice(file, 2000, 2004), Silence(3)}),
         1, 0, 0, 0, n - 1000, 0, false, "too short"},
        // Four frames that go on from where the stream stopped are its next ones.
        {"short piece going on",
         Join({Slice(file, 0, 1000), Silence(3), Slice(file, 1000, 1004), Silence(3)}), 2, 0, 0, 0, n - 1004,
         0, false, ""},
        {"silence only", Silence(500), 0, 0, n, 0, 0, 0, false, "not in the recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCheck r = RecordingCheck::WithBreaks(c.recording, file, kFormat);
        SCOPED_TRACE(r.Describe());
        const BreakSummary s = r.Summary();
        EXPECT_EQ(r.Pieces().size(), c.pieces);
        EXPECT_EQ(s.breaks, c.breaks);
        EXPECT_EQ(s.lostBefore, c.lostBefore * kFrame);
        EXPECT_EQ(s.lostBetween, c.lostBetween * kFrame);
        EXPECT_EQ(s.lostAfter, c.lostAfter * kFrame);
        EXPECT_EQ(s.repeated, c.repeated * kFrame);
        EXPECT_EQ(r.Clean(), c.complete);
        ExpectFault(r, c.faultWord);
    }
}

TEST(RecordingCheckWithBreaks, WorstBreakIsTheLargestSingleOne) {
    const std::vector<uint8_t> file = MakeUniquePattern(13, 4000);
    // The jumps are 1000 to 1030 (30 lost), 2000 to 2500 (500 lost) and 3000 back to 2980 (20
    // repeated).
    const RecordingCheck r =
        RecordingCheck::WithBreaks(Join({Slice(file, 0, 1000), Slice(file, 1030, 2000),
                                         Slice(file, 2500, 3000), Slice(file, 2980, 4000)}),
                                   file, kFormat);
    SCOPED_TRACE(r.Describe());
    const BreakSummary s = r.Summary();
    // The largest single loss, while lostBetween adds up both, 30 + 500. A bound on one break must
    // not be tested against the sum.
    EXPECT_EQ(s.worstLoss, 500 * kFrame);
    EXPECT_EQ(s.lostBetween, 530 * kFrame);
    EXPECT_EQ(s.worstRepeat, 20 * kFrame);
}

}  // namespace
}  // namespace Kestro::Testing
