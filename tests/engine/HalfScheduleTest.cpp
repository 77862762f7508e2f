// The half schedule on its own: after a rewrite at some played count and a
// number of halves written, which half is due at a played count, when the
// next one will be, and whether everything written has been played.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/HalfSchedule.h"

namespace {

using Kestro::Player::HalfSchedule;

struct Look {
    uint64_t played;
    int32_t due;     // the ring half due, -1 none
    bool allPlayed;  // the callback has played everything written
};

struct ScheduleRow {
    const char* name;
    uint32_t halfBytes;
    uint64_t restartAt;
    uint64_t halvesWritten;
    uint64_t nextDueAt;
    int32_t lastHalf;
    std::vector<Look> looks;
};

// Halves of 88 200 bytes, as in the header's worked example.
const ScheduleRow kRows[] = {
    {"after the rewrite, before half 0 is written: half 0 at once",
     88200,
     1000,
     0,
     1000,
     -1,
     {{1000, 0, false}}},
    {"after half 0: half 1 is due at once", 88200, 1000, 1, 1000, 0, {{1000, 1, false}, {50000, 1, false}}},
    {"after half 1: half 2 (ring half 0) once half 0 has been played",
     88200,
     1000,
     2,
     89200,
     1,
     {{1000, -1, false}, {89199, -1, false}, {89200, 0, false}}},
    {"after half 2: half 3 (ring half 1) once half 1 has been played",
     88200,
     1000,
     3,
     177400,
     0,
     {{177399, -1, false}, {177400, 1, false}}},
    {"a callback that ran ahead: due at once, and everything written played",
     88200,
     0,
     2,
     88200,
     1,
     {{176400, 0, true}, {200000, 0, true}}},
    {"the last byte written still to play", 88200, 0, 2, 88200, 1, {{176399, 0, false}}},
    {"odd halves of 5 513 bytes",
     5513,
     0,
     3,
     11026,
     0,
     {{11025, -1, false}, {11026, 1, false}, {16539, 1, true}}},
};

TEST(HalfSchedule, Table) {
    for (const ScheduleRow& row : kRows) {
        SCOPED_TRACE(row.name);
        HalfSchedule schedule;
        schedule.Reset(row.halfBytes);
        schedule.Restart(row.restartAt);
        for (uint64_t i = 0; i < row.halvesWritten; ++i) schedule.Written(row.halfBytes, false);
        EXPECT_EQ(schedule.NextDueAt(), row.nextDueAt);
        EXPECT_EQ(schedule.LastHalf(), row.lastHalf);
        for (const Look& look : row.looks) {
            SCOPED_TRACE("played " + std::to_string(look.played));
            EXPECT_EQ(schedule.DueHalf(look.played), look.due);
            EXPECT_EQ(schedule.AllPlayed(look.played), look.allPlayed);
        }
    }
}

TEST(HalfSchedule, NothingIsDueWhileARewriteIsDue) {
    HalfSchedule schedule;
    schedule.Reset(88200);
    EXPECT_TRUE(schedule.RewriteDue()) << "a new stream is written from half 0 first";
    EXPECT_EQ(schedule.DueHalf(0), -1);
    schedule.Restart(0);
    schedule.Written(88200, false);
    EXPECT_EQ(schedule.DueHalf(0), 1);
    schedule.Forget();
    EXPECT_TRUE(schedule.RewriteDue());
    EXPECT_EQ(schedule.DueHalf(1000000), -1) << "after a Seek only the rewrite from half 0 writes";
    schedule.Restart(5000);
    EXPECT_FALSE(schedule.RewriteDue());
    EXPECT_EQ(schedule.HalvesWritten(), 0u);
    EXPECT_EQ(schedule.DueHalf(5000), 0);
}

// Where the stream's bytes end, and when the feeder is to look next: the
// next half due, or the end of the bytes when it comes first and has not been
// told yet.
TEST(HalfSchedule, TheEndOfTheStreamsBytes) {
    struct Fill {
        uint32_t streamBytes;
        bool drained;
    };
    struct Row {
        const char* name;
        std::vector<Fill> fills;  // after a rewrite at played count 1 000, halves of 88 200
        bool told;                // the end was told after the fills
        uint64_t nextWorkAt;
        uint64_t endsAt;  // the first played count at which the end is reached; 0: never
    };
    const Row rows[] = {
        {"the source runs dry 30 000 bytes into half 3",
         {{88200, false}, {88200, false}, {88200, false}, {30000, true}},
         false,
         265600,
         295600},
        {"before the end, the half due comes first", {{88200, false}, {30000, true}}, false, 89200, 119200},
        {"once told, only the halves due",
         {{88200, false}, {88200, false}, {30000, true}},
         true,
         177400,
         207400},
        {"a fill that brings nothing keeps the end where the bytes ended",
         {{88200, false}, {88200, false}, {0, true}},
         false,
         177400,
         177400},
        {"the source had frames again: no end",
         {{88200, false}, {30000, true}, {88200, false}},
         false,
         177400,
         0},
        // Else a listener that seeks at each notice of a dry source would be
        // told again at once, for ever, with nothing played in between.
        {"nothing from the stream at all: the end comes once the device has played past the rewrite",
         {{0, true}, {0, true}},
         false,
         1001,
         1001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HalfSchedule schedule;
        schedule.Reset(88200);
        schedule.Restart(1000);
        for (const Fill& f : row.fills) schedule.Written(f.streamBytes, f.drained);
        if (row.told) schedule.MarkEndTold();
        EXPECT_EQ(schedule.NextWorkAt(), row.nextWorkAt);
        if (row.endsAt == 0) {
            EXPECT_FALSE(schedule.EndReached(10000000));
        } else {
            EXPECT_FALSE(schedule.EndReached(row.endsAt - 1));
            EXPECT_TRUE(schedule.EndReached(row.endsAt));
        }
        EXPECT_EQ(schedule.EndWasTold(), row.told);
    }
}

TEST(HalfSchedule, NoStreamHasNothingDue) {
    HalfSchedule schedule;
    schedule.Reset(0);
    schedule.Restart(0);
    EXPECT_EQ(schedule.DueHalf(0), -1);
    EXPECT_FALSE(schedule.AllPlayed(0));
}

}  // namespace
