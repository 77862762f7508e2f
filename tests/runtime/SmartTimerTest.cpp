/*
 * Checks when a SmartTimer signals its event: every period, once, or not at all, and never after
 * its destructor has returned. Each timer lives in an inner block, so its destructor runs at a
 * known point, and its event is created before it and closed after it. The events are auto-reset:
 * a successful wait uses up the signal, and the next wait needs a new one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/PlayerEvent.h"
#include "runtime/SmartTimer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro::Player;
using Kestro::Testing::kSettleWindow;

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

}  // namespace
