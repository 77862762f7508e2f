/*
 * Checks the thread functions the player builds on: creation (paused or not), suspend and resume,
 * waiting for the end, closing a handle and priority. Each test keeps a Shared on its stack and
 * passes its address as the thread argument; the entry functions record there what they see, and
 * the test reads it back. Because of that, a test must not return before its entry has made its
 * last access to Shared, which it learns from a wait on the thread or from the finished flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "runtime/PlayerEvent.h"
#include "runtime/PlayerThread.h"
#include "runtime/PlayerWait.h"
#include "tests/runtime/ThreadState.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro::Player;
using Kestro::Testing::kSettleWindow;
using Kestro::Testing::WaitUntil;

// What a test shares with its thread's entry, handed over as the argument.
struct Shared {
    std::atomic<bool> entered{false};
    std::atomic<bool> stop{false};
    // The last thing an entry writes; after it the entry no longer touches Shared.
    std::atomic<bool> finished{false};
    // Loop counts its rounds here; WaitThenUseSelf stores 1, or -1 if its thread object claims to
    // be paused.
    std::atomic<int> passes{0};
    // 0 until Loop has published its id.
    std::atomic<long> tid{0};
    std::atomic<bool> sawOwnIdWritten{false};
    // 1000 lies outside the range of nice values and of thread levels, so an entry that never
    // recorded cannot pass for one that did.
    std::atomic<int> prioritySeen{1000};  // as the system reports it to the thread
    std::atomic<uint32_t> selfWaitResult{12345};
    // Not atomic: reading it in the entry relies on the write being complete before the entry
    // starts, which sawOwnIdWritten checks.
    boost::thread::id writtenId;  // written by PlayerCreateThread before the entry runs
    PlayerThreadPtr self;         // set by the test before resuming, for the self-wait
    PlayerEvent* release = nullptr;
};

// The cast is right because every thread started in this file is given the address of a Shared.
Shared& Of(PlayerThread* thread) { return *static_cast<Shared*>(thread->GetArgument()); }

uint32_t RecordEntry(PlayerThread* thread) {
    Shared& shared = Of(thread);
    shared.sawOwnIdWritten = shared.writtenId == PlayerGetCurrentThreadId();
    shared.prioritySeen = Kestro::Testing::CurrentThreadPriority();
    shared.entered = true;
    shared.finished = true;
    return 0;
}

// Passes until told to stop, pausing where the feeder does.
uint32_t Loop(PlayerThread* thread) {
    Shared& shared = Of(thread);
    shared.tid = Kestro::Testing::CurrentTid();
    shared.entered = true;
    while (!shared.stop.load()) {
        // A suspend takes hold only here, so a thread already past this call still finishes and
        // counts its pass.
        thread->block_while_paused();
        shared.passes.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.finished = true;
    return 0;
}

// Waits for the test's signal, then keeps using its own thread object.
uint32_t WaitThenUseSelf(PlayerThread* thread) {
    Shared& shared = Of(thread);
    shared.entered = true;
    // The result is not examined: on a signal or after the time limit the entry goes on to use its
    // thread object.
    PlayerWaitForSingleObject(shared.release, 5000);
    // After the creator dropped its handle, the object must still be alive.
    thread->block_while_paused();
    shared.passes = thread->is_paused() ? -1 : 1;
    Of(thread).finished = true;
    return 0;
}

// A running thread of WaitThenUseSelf, with the event that lets it go on;
// empty when either could not be made.
PlayerThreadPtr StartWaiting(Shared& shared) {
    shared.release = PlayerCreateEvent(false, false);
    if (shared.release == nullptr) return nullptr;
    return PlayerCreateThread(0, WaitThenUseSelf, &shared, 0, nullptr);
}

uint32_t WaitForSelf(PlayerThread* thread) {
    Shared& shared = Of(thread);
    // Infinite on purpose: only a refusal can end this wait. If it really waited, finished would
    // stay false and the test would fail on that.
    shared.selfWaitResult = PlayerWaitForSingleObject(shared.self, kPlayerInfinite);
    shared.finished = true;
    return 0;
}

TEST(PlayerThread, CreatedPausedDoesNotRunItsEntryUntilResumed) {
    Shared shared;
    PlayerThreadPtr thread =
        PlayerCreateThread(0, RecordEntry, &shared, kPlayerThreadCreatePaused, &shared.writtenId);
    ASSERT_TRUE(thread);
    EXPECT_NE(shared.writtenId, boost::thread::id()) << "id not written before PlayerCreateThread returned";
    EXPECT_EQ(thread->GetArgument(), &shared);
    EXPECT_TRUE(thread->is_paused());
    // Absence can only be seen by waiting: this gives an entry that wrongly runs the time to show
    // itself.
    std::this_thread::sleep_for(kSettleWindow);
    EXPECT_FALSE(shared.entered.load()) << "a thread made paused ran its entry";
    // The result tells the state before the call: 1 for a paused thread, 0 for one that was not.
    EXPECT_EQ(PlayerResumeThread(thread), 1u);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 5000), kPlayerWaitSignaled);
    EXPECT_TRUE(shared.entered.load());
    EXPECT_TRUE(shared.sawOwnIdWritten.load()) << "the entry ran before the id was written out";
    EXPECT_EQ(PlayerResumeThread(thread), 0u) << "resume of an ended thread must be harmless";
    PlayerCloseHandle(thread);
    // Closing also empties the caller's pointer.
    EXPECT_FALSE(thread);
}

TEST(PlayerThread, CreatedWithoutTheFlagRunsAtOnce) {
    Shared shared;
    PlayerThreadPtr thread = PlayerCreateThread(0, RecordEntry, &shared, 0, &shared.writtenId);
    ASSERT_TRUE(thread);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 5000), kPlayerWaitSignaled);
    EXPECT_TRUE(shared.entered.load());
    EXPECT_TRUE(shared.sawOwnIdWritten.load());
    PlayerCloseHandle(thread);
}

// Pausing is a flag and not a count: two suspends return 0 and 1, and the single resume that
// follows returns 1 and sets the thread going. A counted suspend, as Windows threads have it,
// would need two.
TEST(PlayerThread, BlockWhilePausedHoldsTheThreadAndOneResumeUndoesTwoSuspends) {
    Shared shared;
    PlayerThreadPtr thread = PlayerCreateThread(0, Loop, &shared, 0, nullptr);
    ASSERT_TRUE(thread);
    // More than three passes prove that the loop runs and that tid has been published for the
    // sleep check below.
    ASSERT_TRUE(WaitUntil([&] { return shared.passes.load() > 3; }));
    EXPECT_EQ(PlayerSuspendThread(thread), 0u);
    EXPECT_EQ(PlayerSuspendThread(thread), 1u) << "second suspend must see it paused already";
    EXPECT_TRUE(thread->is_paused());
    // At most the pass under way finishes; then the thread sleeps in block_while_paused.
    ASSERT_TRUE(WaitUntil([&] { return Kestro::Testing::ThreadIsAsleep(shared.tid.load()); }));
    const int frozen = shared.passes.load();
    std::this_thread::sleep_for(kSettleWindow);
    // The one extra pass allows for a thread that had got past block_while_paused before the
    // suspend but had not yet counted.
    EXPECT_LE(shared.passes.load(), frozen + 1) << "a suspended thread went on with its passes";
    EXPECT_EQ(PlayerResumeThread(thread), 1u);
    EXPECT_FALSE(thread->is_paused());
    EXPECT_TRUE(WaitUntil([&] { return shared.passes.load() > frozen + 3; }))
        << "one resume did not undo two suspends";
    EXPECT_EQ(PlayerResumeThread(thread), 0u) << "resume of a running thread";
    // Stop comes after the resume, since a thread held in block_while_paused would never look at
    // the flag.
    shared.stop = true;
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 5000), kPlayerWaitSignaled);
    PlayerCloseHandle(thread);
}

TEST(PlayerThread, TimedWaitForTheEndTimesOutWhileItRunsAndSucceedsAfter) {
    Shared shared;
    PlayerThreadPtr thread = StartWaiting(shared);
    ASSERT_TRUE(thread);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 10), kPlayerWaitTimeout);
    PlayerSetEvent(shared.release);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, kPlayerInfinite), kPlayerWaitSignaled);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 0), kPlayerWaitSignaled) << "an ended thread stays ended";
    PlayerCloseHandle(thread);
    // Closed last, because the entry waits on this event until the thread has ended.
    PlayerCloseHandle(shared.release);
}

TEST(PlayerThread, WaitingForItselfFailsInsteadOfDeadlocking) {
    Shared shared;
    PlayerThreadPtr thread = PlayerCreateThread(0, WaitForSelf, &shared, kPlayerThreadCreatePaused, nullptr);
    ASSERT_TRUE(thread);
    // Must be set while the thread is still paused: the entry reads self as soon as it runs.
    shared.self = thread;
    PlayerResumeThread(thread);
    ASSERT_TRUE(WaitUntil([&] { return shared.finished.load(); }));
    EXPECT_EQ(shared.selfWaitResult.load(), kPlayerWaitFailed);
    EXPECT_EQ(PlayerWaitForSingleObject(thread, 5000), kPlayerWaitSignaled);
    // The wait above showed that the entry has ended, so nothing reads this second handle any
    // more.
    shared.self.reset();
    PlayerCloseHandle(thread);
}

TEST(PlayerThread, CloseWhileRunningLeavesTheThreadItsOwnObjectToTheEnd) {
    Shared shared;
    PlayerThreadPtr thread = StartWaiting(shared);
    ASSERT_TRUE(thread);
    // Makes sure the entry is already running when the only handle goes.
    ASSERT_TRUE(WaitUntil([&] { return shared.entered.load(); }));
    PlayerCloseHandle(thread);  // the only handle: the thread still runs
    EXPECT_FALSE(thread);
    PlayerSetEvent(shared.release);
    ASSERT_TRUE(WaitUntil([&] { return shared.finished.load(); }));
    // 1 means that the entry used its thread object after the close and found it not paused; -1
    // would mean it read as paused.
    EXPECT_EQ(shared.passes.load(), 1);
    // The thread may still be leaving; it owns nothing of this test but the event.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PlayerCloseHandle(shared.release);
}

// Suspend and resume report an empty handle with the failure code, apart from their usual 0 and 1.
// A null entry yields an empty handle and no thread.
TEST(PlayerThread, EmptyHandlesAreRefused) {
    PlayerThreadPtr none;
    EXPECT_EQ(PlayerSuspendThread(none), kPlayerWaitFailed);
    EXPECT_EQ(PlayerResumeThread(none), kPlayerWaitFailed);
    EXPECT_EQ(PlayerWaitForSingleObject(none, 0), kPlayerWaitFailed);
    EXPECT_FALSE(PlayerSetThreadPriority(none, 4));
    PlayerCloseHandle(none);
    EXPECT_FALSE(PlayerCreateThread(0, nullptr, nullptr, 0, nullptr));
}

TEST(PlayerThread, PrioritySetBeforeTheThreadRunsReachesIt) {
    struct Row {
        int priority;
        bool alwaysAllowed;  // lowering priority needs no privilege
    };
#if !defined(_WIN32)
    // A new thread starts from the process's nice value, which need not be 0, so the expectations
    // below are measured against it.
    const int baseNice = ::getpriority(PRIO_PROCESS, 0);
#endif
    for (const Row row : {Row{-4, true}, Row{4, false}, Row{0, true}}) {
        SCOPED_TRACE(row.priority);
        Shared shared;
        PlayerThreadPtr thread =
            PlayerCreateThread(0, RecordEntry, &shared, kPlayerThreadCreatePaused, &shared.writtenId);
        ASSERT_TRUE(thread);
        // Set while the thread is paused, so the change is in place before RecordEntry reads its
        // own priority.
        EXPECT_TRUE(PlayerSetThreadPriority(thread, row.priority)) << "a refused change is not an error";
        PlayerResumeThread(thread);
        ASSERT_EQ(PlayerWaitForSingleObject(thread, 5000), kPlayerWaitSignaled);
        const int seen = shared.prioritySeen.load();
#if defined(_WIN32)
        // Levels from lowest (-2) to highest (+2), all open to a normal process.
        EXPECT_EQ(seen, std::clamp(row.priority, -2, 2));
#else
        // Nice runs the other way round: priority -4 becomes nice 4, and 4 becomes -4.
        const int expected = std::min(19, std::max(-20, -row.priority));
        // Exact only when the thread does not have to rise above its process. With a base of 10,
        // priority -4 asks for nice 4, which is a raise, so any value from 4 to 10 is accepted.
        if (row.alwaysAllowed && expected >= baseNice) {
            EXPECT_EQ(seen, expected);
        } else {
            // A raise the platform does not allow in full goes as far as it does.
            EXPECT_TRUE(std::min(expected, baseNice) <= seen && seen <= std::max(expected, baseNice))
                << "nice " << seen;
        }
#endif
        PlayerCloseHandle(thread);
    }
}

// RecordEntry compares the id written at creation with this function's result, so both must be the
// same kind of id.
TEST(PlayerThread, CurrentThreadIdIsBoostsId) {
    EXPECT_EQ(PlayerGetCurrentThreadId(), boost::this_thread::get_id());
}

}  // namespace
