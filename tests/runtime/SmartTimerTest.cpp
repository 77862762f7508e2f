#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/PlayerEvent.h"
#include "runtime/SmartTimer.h"
#include "tests/support/ProcStats.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro::Player;
using Kestro::Testing::kSettleWindow;
using Kestro::Testing::WaitUntil;

constexpr uint32_t kPeriodicEvent = kSmartTimerPeriodic | kSmartTimerEvent;

TEST(SmartTimer, FlagsNineMeanPeriodicEvent) { EXPECT_EQ(kPeriodicEvent, 9u); }

TEST(SmartTimer, SignalsEveryPeriodWhileItLives) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    {
        SmartTimer timer(5, event, nullptr, kPeriodicEvent);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(PlayerWaitForSingleObject(event, 5000), kPlayerWaitSignaled);
        }
    }
    PlayerCloseHandle(event);
}

TEST(SmartTimer, NoSignalAfterTheDestructorReturns) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            SmartTimer timer(1, event, nullptr, kPeriodicEvent);
            EXPECT_EQ(PlayerWaitForSingleObject(event, 5000), kPlayerWaitSignaled);
            // Odd rounds let the timer run on for 1, 3, 0, 2 or 4 ms, so the destructor meets it
            // at differing moments.
            if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        }
        // A signal given before the destructor returned may still be pending:
        // take it, then nothing more may come.
        PlayerWaitForSingleObject(event, 0);
        // Rounds 0, 5, 10 and 15 watch for the whole settle window; the others wait 3 ms, which is
        // still three periods of this timer.
        if (round % 5 == 0) {
            EXPECT_EQ(PlayerWaitForSingleObject(event, static_cast<uint32_t>(kSettleWindow.count())),
                      kPlayerWaitTimeout)
                << "the timer signalled after its destructor returned";
        } else {
            EXPECT_EQ(PlayerWaitForSingleObject(event, 3), kPlayerWaitTimeout);
        }
    }
    // The event may be freed now: a late signal would show as use after free.
    PlayerCloseHandle(event);
}

TEST(SmartTimer, WithoutThePeriodicFlagSignalsOnce) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    {
        SmartTimer timer(2, event, nullptr, kSmartTimerEvent);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 5000), kPlayerWaitSignaled);
        // The first wait took the only signal, so a timer that wrongly repeated would be caught
        // here.
        EXPECT_EQ(PlayerWaitForSingleObject(event, static_cast<uint32_t>(kSettleWindow.count())),
                  kPlayerWaitTimeout);
    }
    PlayerCloseHandle(event);
}

TEST(SmartTimer, DestroyedBeforeItsFirstPeriodNeverSignals) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    {
        // The first signal would be due after a minute, so one found below could only have come
        // from tearing the timer down.
        SmartTimer timer(60000, event, nullptr, kPeriodicEvent);
    }  // the destructor must not wait out the period
    EXPECT_EQ(PlayerWaitForSingleObject(event, 0), kPlayerWaitTimeout);
    PlayerCloseHandle(event);
}

// Regression: each timer ran a thread that woke every period only to wake
// the event's waiter (10 wake-ups a second of the renderer's refill timer
// on top of the feeder's own). The timer's ticks are the waiter's deadlines.
TEST(SmartTimer, RunsNoThreadOfItsOwn) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    const int before = Kestro::Testing::ThreadCount();
    ASSERT_GT(before, 0);
    {
        SmartTimer periodic(5, event, nullptr, kPeriodicEvent);
        SmartTimer once(60000, event, nullptr, kSmartTimerEvent);
        EXPECT_EQ(Kestro::Testing::ThreadCount(), before);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 5000), kPlayerWaitSignaled);
    }
    PlayerCloseHandle(event);
}

// A thread already waiting when the timer is made, without a time limit or
// with one far off, wakes at the first tick: the wait's end follows the timer.
TEST(SmartTimer, AWaitUnderWayWhenTheTimerIsMadeEndsAtItsFirstTick) {
    for (const uint32_t limit : {kPlayerInfinite, 600000u}) {
        SCOPED_TRACE(limit);
        PlayerEvent* event = PlayerCreateEvent(false, false);
        ASSERT_NE(event, nullptr);
        std::atomic<uint32_t> result{1};
        std::thread waiter([&] { result = PlayerWaitForSingleObject(event, limit); });
        {
            SmartTimer timer(2, event, nullptr, kSmartTimerEvent);
            EXPECT_TRUE(WaitUntil([&] { return result.load() != 1; }))
                << "the waiter slept through the timer's tick";
            if (result.load() == 1) PlayerSetEvent(event);  // lets the thread end all the same
            waiter.join();
        }
        EXPECT_EQ(result.load(), kPlayerWaitSignaled);
        PlayerCloseHandle(event);
    }
}

// An auto-reset event: a tick releases one of several waiters, as a signal
// does; the others wait on.
TEST(SmartTimer, ATickReleasesOneOfSeveralWaiters) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (PlayerWaitForSingleObject(event, kPlayerInfinite) == kPlayerWaitSignaled) ++released;
        });
    {
        SmartTimer timer(2, event, nullptr, kSmartTimerEvent);  // one tick
        EXPECT_TRUE(WaitUntil([&] { return released.load() == 1; }));
        std::this_thread::sleep_for(kSettleWindow);  // a second release would show here
        EXPECT_EQ(released.load(), 1);
    }
    for (int more = 2; more <= 3; ++more) {
        PlayerSetEvent(event);
        EXPECT_TRUE(WaitUntil([&] { return released.load() == more; }));
    }
    for (std::thread& t : waiters) t.join();
    PlayerCloseHandle(event);
}

// A host that closes the event first and destroys the timer later: the
// event's storage lasts until the timer has gone (under AddressSanitizer a
// use after free would show), and a wait on the closed event fails.
TEST(SmartTimer, EventClosedBeforeTheTimerIsDestroyed) {
    for (const uint32_t flags : {kPeriodicEvent, kSmartTimerEvent}) {
        SCOPED_TRACE(flags);
        PlayerEvent* event = PlayerCreateEvent(false, false);
        ASSERT_NE(event, nullptr);
        auto timer = std::make_unique<SmartTimer>(1, event, nullptr, flags);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 5000), kPlayerWaitSignaled);
        PlayerCloseHandle(event);
        // Ticks keep coming due meanwhile; none may touch freed memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timer.reset();
    }
}

}  // namespace
