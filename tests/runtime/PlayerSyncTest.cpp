#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/PlayerEvent.h"
#include "runtime/PlayerMutex.h"
#include "runtime/PlayerWait.h"
#include "tests/runtime/ThreadState.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro::Player;
using Kestro::Testing::kSettleWindow;
using Kestro::Testing::WaitUntil;

TEST(PlayerMutex, HolderMayLockAgainAndOthersWaitForTheOutermostUnlock) {
    PlayerMutex mutex;
    const auto otherThreadGetsIt = [&mutex] {
        bool got = false;
        std::thread([&] {
            got = mutex.try_lock();
            if (got) mutex.unlock();
        }).join();
        return got;
    };
    {
        PlayerMutexLock outer(&mutex);
        {
            PlayerMutexLock inner(&mutex, 0);  // would deadlock on a plain mutex
            EXPECT_FALSE(otherThreadGetsIt());
        }
        EXPECT_FALSE(otherThreadGetsIt()) << "the inner unlock freed a mutex still held";
    }
    EXPECT_TRUE(otherThreadGetsIt());
}

TEST(PlayerEvent, WaitResultsForEachKindOfEvent) {
    struct Row {
        const char* name;
        bool manualReset;
        bool initiallySignaled;
        bool setBeforeWaiting;
        uint32_t first, second;  // results of two waits of 0 ms in a row
    };
    const Row rows[] = {
        {"auto, unsignalled", false, false, false, kPlayerWaitTimeout, kPlayerWaitTimeout},
        {"auto, set once: one wait consumes it", false, false, true, kPlayerWaitSignaled, kPlayerWaitTimeout},
        {"auto, created signalled", false, true, false, kPlayerWaitSignaled, kPlayerWaitTimeout},
        {"manual, set: stays set", true, false, true, kPlayerWaitSignaled, kPlayerWaitSignaled},
        {"manual, created signalled", true, true, false, kPlayerWaitSignaled, kPlayerWaitSignaled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlayerEvent* event = PlayerCreateEvent(row.manualReset, row.initiallySignaled);
        ASSERT_NE(event, nullptr);
        if (row.setBeforeWaiting) PlayerSetEvent(event);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 0), row.first);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 0), row.second);
        PlayerCloseHandle(event);
    }
}

TEST(PlayerEvent, TimedWaitOnAnUnsignalledEventTimesOut) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(PlayerWaitForSingleObject(event, 15), kPlayerWaitTimeout);
    PlayerCloseHandle(event);
}

TEST(PlayerEvent, NullEventFailsTheWaitAndIsIgnoredElsewhere) {
    EXPECT_EQ(PlayerWaitForSingleObject(static_cast<PlayerEvent*>(nullptr), 0), kPlayerWaitFailed);
    PlayerSetEvent(nullptr);
    PlayerCloseHandle(static_cast<PlayerEvent*>(nullptr));
}

TEST(PlayerEvent, OneSignalOfAnAutoResetEventReleasesExactlyOneWaiter) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    constexpr int kWaiters = 3;
    std::atomic<int> entered{0}, signaled{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            entered.fetch_add(1);
            const uint32_t result = PlayerWaitForSingleObject(event, 3000);
            (result == kPlayerWaitSignaled ? signaled : timedOut).fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return entered.load() == kWaiters; }));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(10));  // most reach the wait; the rest take the signal on arrival
    PlayerSetEvent(event);
    ASSERT_TRUE(WaitUntil([&] { return signaled.load() == 1; }));
    std::this_thread::sleep_for(kSettleWindow);
    EXPECT_EQ(signaled.load(), 1) << "one signal released more than one waiter";
    for (int released = 1; released < kWaiters; ++released) {
        PlayerSetEvent(event);
        EXPECT_TRUE(WaitUntil([&] { return signaled.load() == released + 1; }));
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(signaled.load() + timedOut.load(), kWaiters);
    PlayerCloseHandle(event);
}

TEST(PlayerEvent, InfiniteWaitEndsOnTheSignal) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    std::atomic<uint32_t> result{12345};
    std::thread waiter([&] { result = PlayerWaitForSingleObject(event, kPlayerInfinite); });
    PlayerSetEvent(event);
    waiter.join();
    EXPECT_EQ(result.load(), kPlayerWaitSignaled);
    PlayerCloseHandle(event);
}

// A thread in an infinite wait on an event; Asleep() once it is inside the
// wait (asleep after publishing its tid).
struct SleepingWaiter {
    explicit SleepingWaiter(PlayerEvent* event)
        : thread([this, event] {
              tid = Kestro::Testing::CurrentTid();
              result = PlayerWaitForSingleObject(event, kPlayerInfinite);
          }) {}
    bool Asleep() {
        return WaitUntil([&] { return tid.load() != 0 && Kestro::Testing::ThreadIsAsleep(tid.load()); });
    }
    uint32_t Result() {
        thread.join();
        return result.load();
    }
    std::atomic<long> tid{0};
    std::atomic<uint32_t> result{12345};
    std::thread thread;
};

// The signal an audio callback gives: it releases a sleeping waiter, is kept
// for a wait that comes later, and never blocks (a null event is a refusal).
TEST(PlayerEvent, TrySetReleasesASleepingWaiterAndIsKeptForALaterWait) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    SleepingWaiter waiter(event);
    ASSERT_TRUE(waiter.Asleep());
    // Nobody else holds the event's lock once the waiter sleeps.
    EXPECT_TRUE(PlayerTrySetEvent(event));
    EXPECT_EQ(waiter.Result(), kPlayerWaitSignaled);

    EXPECT_TRUE(PlayerTrySetEvent(event));
    EXPECT_EQ(PlayerWaitForSingleObject(event, 0), kPlayerWaitSignaled);
    EXPECT_EQ(PlayerWaitForSingleObject(event, 0), kPlayerWaitTimeout) << "an auto-reset event stayed set";
    EXPECT_FALSE(PlayerTrySetEvent(nullptr));
    PlayerCloseHandle(event);
}

TEST(PlayerEvent, CloseWhileAThreadWaitsReleasesItInsteadOfFreeingUnderIt) {
    // Closing before the waiter is inside would free the event under a wait
    // that has not begun yet: only where a thread's wait can be seen.
    if (!Kestro::Testing::kThreadWaitsVisible) GTEST_SKIP() << "this system cannot show that a thread waits";
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    SleepingWaiter waiter(event);
    ASSERT_TRUE(waiter.Asleep());
    PlayerCloseHandle(event);  // must not free the event under the waiter, nor hang
    EXPECT_EQ(waiter.Result(), kPlayerWaitFailed);
}

}  // namespace
