// The playback clock on its own: a table of streams, what was written and
// the played counts read one after another, with the position expected at
// each reading. No SDL, no renderer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/HalfSchedule.h"
#include "Player/Renderers/AudioRendererSDL/engine/PlaybackClock.h"
#include "tests/engine/TakenFrames.h"

namespace {

using Kestro::Player::HalfSchedule;
using Kestro::Player::PlaybackClock;
using Kestro::Testing::FrameRun;
using Kestro::Testing::Take;

constexpr int64_t kLong = 1000000000000;  // more than taken by any row that does not say

struct Reading {
    uint64_t played;   // the sound buffer's played count
    int64_t expected;  // microseconds
};

struct ClockRow {
    const char* name;
    uint64_t bytesPerSecond;
    uint32_t halfBytes;
    uint64_t restartAt;               // played count when half 0 was written afresh
    std::vector<int64_t> halfStarts;  // start time of each half written since, in order
    int64_t taken;                    // duration of the frames taken, unless takenFrames gives them
    std::vector<Reading> readings;
    int64_t lastStreamBytes = -1;  // 0 or more: the source ran dry after this many bytes of the last half
    std::vector<FrameRun> takenFrames = {};  // the frames taken, added up as the renderer does
};

// 16-bit stereo at 44 100 Hz: 176 400 bytes a second, halves of 88 200 bytes
// (500 000 us). 8-bit mono at 11 025 Hz: halves of 5 513 bytes of a ring of
// 11 026, 11 025 bytes a second.
const ClockRow kRows[] = {
    {"the worked example: 11 800 bytes into half 1, which starts at 500 000",
     176400,
     88200,
     0,
     {0, 500000},
     kLong,
     {{100000, 566893}}},
    {"half 0: its start plus the time into it", 176400, 88200, 0, {1000, 500000}, kLong, {{44100, 251000}}},
    {"the first byte of half 1 belongs to half 1", 176400, 88200, 0, {0, 500000}, kLong, {{88200, 500000}}},
    {"the last byte of half 0 belongs to half 0", 176400, 88200, 0, {0, 500000}, kLong, {{88199, 499994}}},
    {"the third half written lies in ring half 0 again",
     176400,
     88200,
     0,
     {0, 500000, 1000000},
     kLong,
     {{180000, 1020408}}},
    {"counted from the played count at the rewrite",
     176400,
     88200,
     7000,
     {0, 500000},
     kLong,
     {{7000, 0}, {107000, 566893}}},
    {"odd byte rate: the last byte of half 0", 11025, 5513, 0, {0, 500045}, kLong, {{5512, 499954}}},
    {"odd byte rate: the first byte of half 1", 11025, 5513, 0, {0, 500045}, kLong, {{5513, 500045}}},
    {"odd byte rate: the last byte of the ring", 11025, 5513, 0, {0, 500045}, kLong, {{11025, 999999}}},
    {"everything written played: the end of the last half written",
     176400,
     88200,
     0,
     {0, 500000},
     kLong,
     {{176400, 1000000}}},
    {"past what was taken the clock stands at it",
     176400,
     88200,
     0,
     {0, 500000},
     520000,
     {{91400, 518140}, {100000, 520000}, {176400, 520000}}},
    {"the silent half after the end starts where the clock stands",
     176400,
     88200,
     0,
     {0, 500000, 520000},
     520000,
     {{170000, 520000}, {180000, 520000}}},
    {"a reading below an earlier one repeats the earlier",
     176400,
     88200,
     0,
     {0, 500000},
     kLong,
     {{100000, 566893}, {90000, 566893}, {120000, 680272}}},
    {"below 0 is 0", 176400, 88200, 0, {-10, -1000000}, kLong, {{0, 0}, {100000, 0}}},
    {"nothing written since the rewrite: 0", 176400, 88200, 0, {}, kLong, {{0, 0}, {5000, 0}}},
    {"a stopped buffer: the same answer at every reading",
     176400,
     88200,
     0,
     {0, 500000},
     kLong,
     {{120000, 680272}, {120000, 680272}, {120000, 680272}}},
    // Played to the end, the clock stands at the exact length of the frames
    // taken, to the nearest microsecond; their durations summed in double
    // and truncated stopped it 1 us short.
    {"1 s at 44 100 Hz in frames of 1 024 ends at 1 000 000, not 999 999",
     176400,
     88200,
     0,
     {0, 500000, 1000000},
     0,
     {{170000, 963718}, {176400, 1000000}, {200000, 1000000}},
     0,
     {{1024, 43, 44100}, {68, 1, 44100}}},
    {"16-bit mono at 22 050 Hz in odd frames: 699 954.65 ends at 699 955",
     44100,
     22050,
     0,
     {0, 500000},
     0,
     {{30000, 680272}, {30868, 699955}, {40000, 699955}},
     8818,
     {{1001, 14, 22050}, {7, 1, 22050}, {1001, 1, 22050}, {412, 1, 22050}}},
    {"8-bit mono at 11 025 Hz: 899 954.65 ends at 899 955",
     11025,
     5513,
     0,
     {0, 500045},
     0,
     {{9921, 899863}, {9922, 899955}},
     4409,
     {{333, 1, 11025}, {777, 12, 11025}, {265, 1, 11025}}},
    {"32-bit stereo at 48 000 Hz, frames of 1 001 (20.85 ms): 0.8 s ends at 800 000",
     384000,
     192000,
     0,
     {0, 500000},
     0,
     {{300000, 781250}, {307200, 800000}},
     115200,
     {{1001, 38, 48000}, {362, 1, 48000}}},
};

TEST(PlaybackClock, Table) {
    for (const ClockRow& row : kRows) {
        SCOPED_TRACE(row.name);
        HalfSchedule schedule;
        schedule.Reset(row.halfBytes);
        schedule.Restart(row.restartAt);
        PlaybackClock clock;
        clock.Reset(row.bytesPerSecond);
        const int64_t taken = row.takenFrames.empty() ? row.taken : Take(row.takenFrames).Rounded();
        for (size_t i = 0; i < row.halfStarts.size(); ++i) {
            const bool last = i + 1 == row.halfStarts.size();
            if (last && row.lastStreamBytes >= 0)
                schedule.Written(static_cast<uint32_t>(row.lastStreamBytes), true);
            else
                schedule.Written(row.halfBytes, false);
            clock.HalfWritten(static_cast<int32_t>(i % 2), row.halfStarts[i], taken);
        }
        for (const Reading& r : row.readings) {
            SCOPED_TRACE("played " + std::to_string(r.played));
            EXPECT_EQ(clock.Position(r.played, schedule), r.expected);
            EXPECT_EQ(clock.LastAnswer(), r.expected);
        }
    }
}

// 16-bit stereo at 44 100 Hz, written afresh at played count 0 with full
// halves starting at `starts`.
struct S16Clock {
    explicit S16Clock(std::vector<int64_t> starts) {
        schedule.Reset(88200);
        schedule.Restart(0);
        clock.Reset(176400);
        for (size_t i = 0; i < starts.size(); ++i) {
            schedule.Written(88200, false);
            clock.HalfWritten(static_cast<int32_t>(i % 2), starts[i], kLong);
        }
    }
    HalfSchedule schedule;
    PlaybackClock clock;
};

TEST(PlaybackClock, RestartCountsFromZeroAgainUntilTheNextHalfIsWritten) {
    S16Clock c({0, 500000});
    HalfSchedule& schedule = c.schedule;
    PlaybackClock& clock = c.clock;
    ASSERT_EQ(clock.Position(100000, schedule), 566893);

    // A Seek: the times start from 0; the ring's old halves count for nothing.
    clock.Restart();
    schedule.Forget();
    EXPECT_EQ(clock.Position(100000, schedule), 0);
    schedule.Restart(100000);
    EXPECT_EQ(clock.Position(100000, schedule), 0);
    schedule.Written(88200, false);
    clock.HalfWritten(0, 0, 23220);
    EXPECT_EQ(clock.Position(100000 + 4096, schedule), 23219);
}

TEST(PlaybackClock, ResetForANewStreamForgetsTheLastAnswer) {
    S16Clock c({1500000});
    HalfSchedule& schedule = c.schedule;
    PlaybackClock& clock = c.clock;
    ASSERT_EQ(clock.Position(0, schedule), 1500000);

    clock.Reset(32000);
    schedule.Reset(16000);
    EXPECT_EQ(clock.LastAnswer(), 0);
    EXPECT_EQ(clock.Position(0, schedule), 0) << "the old stream's answer leaked into the new one";
}

}  // namespace
