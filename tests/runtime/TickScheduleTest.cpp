#include <gtest/gtest.h>

#include <vector>

#include "runtime/TickSchedule.h"

namespace {

using Kestro::Player::TickSchedule;
using std::chrono::milliseconds;
using Clock = TickSchedule::Clock;

Clock::time_point At(int ms) { return Clock::time_point(milliseconds(ms)); }

// One timer added at 0, then a series of looks: each gives the time, whether
// a tick was due and the next tick after it (-1: none).
TEST(TickSchedule, TicksAsATimerThreadWouldSignal) {
    struct Look {
        int at;
        bool due;
        int next;
    };
    const struct {
        const char* name;
        int period;
        bool periodic;
        std::vector<Look> looks;
    } rows[] = {
        {"periodic, looked at on time", 100, true, {{50, false, 100}, {100, true, 200}, {200, true, 300}}},
        {"periodic, looked at late", 100, true, {{130, true, 200}, {199, false, 200}, {201, true, 300}}},
        // Ticks nobody waited for signal once, as an event set three times
        // does, and the next keeps the phase.
        {"periodic, ticks missed", 100, true, {{450, true, 500}, {450, false, 500}, {500, true, 600}}},
        {"one-shot", 20, false, {{19, false, 20}, {20, true, -1}, {1000, false, -1}}},
        {"one-shot, looked at late", 20, false, {{500, true, -1}, {520, false, -1}}},
        // A zero period would spin: the shortest is one clock step.
        {"zero period", 0, true, {{0, false, 1}, {1, true, 2}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TickSchedule ticks;
        const auto period = row.period == 0 ? Clock::duration(0) : Clock::duration(milliseconds(row.period));
        ticks.Add(At(0), period, row.periodic);
        for (const Look& look : row.looks) {
            SCOPED_TRACE(look.at);
            // "zero period" counts in clock steps, not milliseconds.
            const Clock::time_point now =
                row.period == 0 ? Clock::time_point(Clock::duration(look.at)) : At(look.at);
            EXPECT_EQ(ticks.Take(now), look.due);
            const Clock::time_point next = look.next < 0     ? Clock::time_point::max()
                                           : row.period == 0 ? Clock::time_point(Clock::duration(look.next))
                                                             : At(look.next);
            EXPECT_EQ(ticks.Next(), next);
        }
    }
}

TEST(TickSchedule, SeveralTimersTickEachOnItsOwnAndARemovedOneNoMore) {
    TickSchedule ticks;
    EXPECT_EQ(ticks.Next(), Clock::time_point::max());
    const uint64_t fast = ticks.Add(At(0), milliseconds(30), true);
    const uint64_t slow = ticks.Add(At(10), milliseconds(100), true);
    EXPECT_NE(fast, slow);
    EXPECT_EQ(ticks.Next(), At(30));
    EXPECT_TRUE(ticks.Take(At(30)));
    EXPECT_EQ(ticks.Next(), At(60));
    EXPECT_TRUE(ticks.Take(At(110)));  // both were due
    EXPECT_EQ(ticks.Next(), At(120));
    ticks.Remove(fast);
    EXPECT_EQ(ticks.Next(), At(210));
    EXPECT_FALSE(ticks.Take(At(200)));
    ticks.Remove(fast);  // gone already: nothing
    ticks.Remove(slow);
    EXPECT_FALSE(ticks.Take(At(100000)));
    EXPECT_EQ(ticks.Next(), Clock::time_point::max());
}

}  // namespace
