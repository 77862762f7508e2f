// The duration of the frames taken, as a table of streams cut into frames:
// the total to the nearest microsecond, also where a sum of the frames'
// durations in double, truncated, stops a microsecond short; and the media
// time of the next byte, less what is taken and not yet written.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/TakenDuration.h"
#include "tests/engine/TakenFrames.h"

namespace {

using Kestro::Player::TakenDuration;
using Kestro::Testing::FrameRun;
using Kestro::Testing::Take;
using Span = TakenDuration::Span;

struct TotalRow {
    const char* name;
    std::vector<FrameRun> runs;
    int64_t expected;
};

const TotalRow kTotals[] = {
    {"1 s at 44 100 Hz in frames of 1 024 (the double sum: 999 999)",
     {{1024, 43, 44100}, {68, 1, 44100}},
     1000000},
    {"0.8 s at 48 000 Hz in frames of 1 001 (the double sum: 799 999)",
     {{1001, 38, 48000}, {362, 1, 48000}},
     800000},
    {"15 434 sample frames at 22 050 Hz in odd frames: 699 954.65 rounds up",
     {{1001, 14, 22050}, {7, 1, 22050}, {1001, 1, 22050}, {412, 1, 22050}},
     699955},
    {"9 922 sample frames at 11 025 Hz: 899 954.65 rounds up",
     {{333, 1, 11025}, {777, 12, 11025}, {265, 1, 11025}},
     899955},
    {"one frame of 1 000 at 44 100 Hz: 22 675.74 rounds up", {{1000, 1, 44100}}, 22676},
    {"8 000 Hz: whole microseconds, nothing to round", {{1000, 13, 8000}}, 1625000},
    {"half a microsecond rounds up", {{1, 1, 2000000}}, 1},
    {"just below half a microsecond rounds down", {{1, 1, 2000001}}, 0},
    {"a rate of 0 adds nothing", {{1024, 3, 0}}, 0},
    {"nothing taken", {}, 0},
    {"a day at 768 kHz in the longest frames stays exact",
     {{4294967295u, 15, 768000}, {1930690575u, 1, 768000}},
     86400000000},
    {"a change of rate carries the fraction over: 22.676 + 20.833 = 43.51",
     {{1, 1, 44100}, {1, 1, 48000}},
     44},
};

TEST(TakenDuration, TotalIsTheExactLengthToTheNearestMicrosecond) {
    for (const TotalRow& row : kTotals) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Take(row.runs).Rounded(), row.expected);
    }
}

struct LessRow {
    const char* name;
    std::vector<FrameRun> runs;
    Span carried;  // bytes of a frame begun and not written yet
    Span held;     // the frame taken and not begun
    int64_t expected;
};

const LessRow kLess[] = {
    {"16-bit stereo, 44 100 Hz: 1 000 bytes of 22 300 frames left is 500 000 exactly",
     {{21800, 1, 44100}, {500, 1, 44100}},
     {1000, 176400},
     {},
     500000},
    {"the first frame held, nothing written: 0", {{1024, 1, 44100}}, {}, {1024, 44100}, 0},
    {"8-bit mono at 11 025 Hz: 100 bytes left and a frame of 333 held",
     {{777, 1, 11025}, {333, 1, 11025}},
     {100, 11025},
     {333, 11025},
     61406},
    {"48 000 Hz: 1 001 of 4 004 held, 4 bytes of 32-bit stereo left",
     {{1001, 4, 48000}},
     {8, 384000},
     {1001, 48000},
     62542},
    {"more subtracted than taken: 0", {{100, 1, 44100}}, {1000, 176400}, {1024, 44100}, 0},
    {"rates of 0 subtract nothing", {{1000, 1, 8000}}, {1000, 0}, {1000, 0}, 125000},
};

TEST(TakenDuration, RoundedLessIsTheTimeOfTheNextByteToWrite) {
    for (const LessRow& row : kLess) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Take(row.runs).RoundedLess(row.carried, row.held), row.expected);
    }
}

TEST(TakenDuration, ClearStartsFromNothing) {
    TakenDuration taken = Take({{1000, 3, 44100}});
    taken.Clear();
    taken.Add(1, 2000000);
    EXPECT_EQ(taken.Rounded(), 1) << "a fraction of the old stream was kept";
}

}  // namespace
