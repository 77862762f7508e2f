#pragma once
// When the timers on one event tick next. The event counts as signalled at
// each tick, and its waiters see that by waking at the next one, so a timer
// needs no thread of its own. Not thread-safe: the event's mutex guards it.
// Pure: the caller gives the time.
//
// Example, a periodic timer of 100 ms added at 0: Next() is 100 ms;
// Take(50 ms) is false; Take(130 ms) is true and Next() is 200 ms;
// Take(450 ms) is true once (the ticks at 200, 300 and 400 ms, which nobody
// waited for, count as one signal, as on an event set three times) and
// Next() is 500 ms: the ticks keep their phase.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace Kestro::Player {

class TickSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // A timer whose first tick is one period after `now` (a period under
    // 1 ns counts as 1 ns); returns its id, never 0. Throws std::bad_alloc.
    uint64_t Add(Clock::time_point now, Clock::duration period, bool periodic) {
        const Clock::duration step = std::max(period, Clock::duration(1));
        timers.push_back(Timer{++lastId, now + step, step, periodic});
        return lastId;
    }

    // The timer ticks no more; nothing for an id that has gone (a one-shot
    // timer goes at its tick).
    void Remove(uint64_t id) {
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; }),
            timers.end());
    }

    // Whether a tick came due by `now`. Each timer that ticked moves on to
    // its first tick after `now`; a one-shot timer goes.
    bool Take(Clock::time_point now) {
        bool due = false;
        for (Timer& t : timers) {
            if (t.next > now) continue;
            due = true;
            if (t.periodic)
                t.next += t.period * ((now - t.next) / t.period + 1);
            else
                t.next = kGone;
        }
        if (due)
            timers.erase(
                std::remove_if(timers.begin(), timers.end(), [](const Timer& t) { return t.next == kGone; }),
                timers.end());
        return due;
    }

    // The earliest tick to come; Clock::time_point::max() when none will.
    Clock::time_point Next() const {
        Clock::time_point next = Clock::time_point::max();
        for (const Timer& t : timers) next = std::min(next, t.next);
        return next;
    }

private:
    static constexpr Clock::time_point kGone = Clock::time_point::max();  // a one-shot timer that ticked
    struct Timer {
        uint64_t id;
        Clock::time_point next;
        Clock::duration period;
        bool periodic;
    };
    std::vector<Timer> timers;
    uint64_t lastId = 0;
};

}  // namespace Kestro::Player
