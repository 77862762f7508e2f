// The feeder thread's life cycle with a fake pass in place of the renderer's
// (no SDL): how each way of taking a thread out wakes it, waits for it, and
// tells the work; what an error in a pass leaves; and, on one thread, which
// last Release a pass takes over.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/FeederThread.h"

namespace {

using Kestro::Player::FeederState;
using Kestro::Player::FeederThread;
using Kestro::Player::PlayerMutex;
using Kestro::Player::PlayerMutexLock;
using Control = FeederThread::Control;

constexpr auto kBound = std::chrono::seconds(10);  // a hang guard, never reached when all is well

// What the fake pass does.
enum class Pass {
    kWait,          // waits for work until taken out
    kThrow,         // throws at once
    kThrowWhenOut,  // waits until taken out, then throws
    kDetachItself,  // takes its own thread out (as a host's listener would), then lingers
};

// How the test takes the thread out.
enum class Taker {
    kDetach,   // Detach without rewind, then the Join's wait
    kStopAll,  // StopAll, which waits itself
};

class FakeWork final : public FeederThread::Work {
public:
    explicit FakeWork(Pass p) : pass(p) {}

    bool FeederPass(Control& control) override {
        Note([&] { onFeeder = feeder.IsCurrent(); });
        switch (pass) {
            case Pass::kWait:
                feeder.WaitForWork(FeederThread::kPeriodMs);
                return !control.stop;
            case Pass::kThrow:
                throw std::runtime_error("from the host's source");
            case Pass::kThrowWhenOut:
                while (!control.stop) feeder.WaitForWork(FeederThread::kPeriodMs);
                throw std::runtime_error("from the host's source");
            case Pass::kDetachItself: {
                {
                    FeederThread::Join join;
                    PlayerMutexLock lock(&serial);
                    feeder.Detach(serial, join, false);
                }
                Note([&] { detachedItself = true; });
                // Lingers until a taker waits, so that a taker that did not
                // wait for this pass would return before it ended.
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, kBound, [&] { return takerWaits; });
                changed.wait_for(lock, std::chrono::milliseconds(20), [] { return false; });
                passEnded = true;
                return false;
            }
        }
        return false;
    }
    // Counts every call: once taken out, the thread must not make one.
    void FeederFailed(Control& control) override {
        {
            PlayerMutexLock lock(&serial);
            if (!control.stop) control.ended = true;
        }
        Note([&] { ++failures; });
    }
    void FeederTakenOut(bool rewind) override {
        Note([&] { takenOut.push_back(rewind); });
    }
    void DestroyAfterPass() const override { destroyedAfterPass = true; }

    template <typename Change>
    void Note(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <typename Condition>
    bool WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kBound, condition);
    }

    const Pass pass;
    PlayerMutex serial;
    FeederState state;
    FeederThread feeder{state, *this};
    std::mutex mutex;
    std::condition_variable changed;
    bool onFeeder = false;
    bool detachedItself = false;
    bool takerWaits = false;
    bool passEnded = false;
    int failures = 0;
    std::vector<bool> takenOut;
    mutable bool destroyedAfterPass = false;
};

struct Row {
    const char* name;
    Pass pass;
    Taker taker;
    bool failedBeforeTaker;      // Failed() once the pass is over, before it is taken out
    int failures;                // FeederFailed calls
    std::vector<bool> takenOut;  // FeederTakenOut's rewind, per call
};

const Row kRows[] = {
    {"a waiting pass is woken by Detach and waited for through the Join",
     Pass::kWait,
     Taker::kDetach,
     false,
     0,
     {false}},
    {"StopAll takes a waiting pass out rewinding, and waits for it",
     Pass::kWait,
     Taker::kStopAll,
     false,
     0,
     {true}},
    {"a pass that throws leaves the thread failed until Detach",
     Pass::kThrow,
     Taker::kDetach,
     true,
     1,
     {false}},
    {"a pass that throws once taken out tells the work nothing",
     Pass::kThrowWhenOut,
     Taker::kDetach,
     false,
     0,
     {false}},
    {"a pass that takes itself out is waited for by StopAll on another thread",
     Pass::kDetachItself,
     Taker::kStopAll,
     false,
     0,
     {false}},
};

TEST(FeederThreadTest, EachWayOutWakesWaitsAndTells) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        FakeWork work(row.pass);
        FeederThread& feeder = work.feeder;
        {
            FeederThread::Join undone;
            PlayerMutexLock lock(&work.serial);
            ASSERT_TRUE(feeder.Start(work.serial, undone));
            EXPECT_TRUE(feeder.Running());
            EXPECT_TRUE(feeder.HasTimer());
            EXPECT_FALSE(feeder.Start(work.serial, undone)) << "one thread at a time";
        }
        EXPECT_FALSE(feeder.IsCurrent());
        ASSERT_TRUE(work.WaitFor([&] { return work.onFeeder; }))
            << "the pass runs on the feeder, which knows it";
        if (row.failedBeforeTaker) {
            ASSERT_TRUE(work.WaitFor([&] { return work.failures > 0; }));
        }
        EXPECT_EQ(feeder.Failed(), row.failedBeforeTaker);
        if (row.pass == Pass::kDetachItself) {
            ASSERT_TRUE(work.WaitFor([&] { return work.detachedItself; }));
            EXPECT_FALSE(feeder.Running()) << "out as soon as it took itself out";
            EXPECT_FALSE(feeder.HasTimer());
            work.Note([&] { work.takerWaits = true; });
        }
        {
            FeederThread::Join join;
            PlayerMutexLock lock(&work.serial);
            if (row.taker == Taker::kDetach)
                feeder.Detach(work.serial, join, false);
            else
                feeder.StopAll(work.serial);
            EXPECT_FALSE(feeder.Running());
            EXPECT_FALSE(feeder.HasTimer());
            EXPECT_FALSE(feeder.Failed());
            if (row.taker == Taker::kDetach) {
                work.serial.unlock();
                join.Finish();
                work.serial.lock();
            }
        }
        // The thread has ended: nothing it does is left to come.
        std::lock_guard<std::mutex> lock(work.mutex);
        EXPECT_EQ(work.failures, row.failures);
        EXPECT_EQ(work.takenOut, row.takenOut);
        if (row.pass == Pass::kDetachItself) {
            EXPECT_TRUE(work.passEnded) << "StopAll returned before the pass ended";
        }
    }
}

// Where a last Release goes: into the pass that runs on this thread (which
// then destroys the work at its end), or straight to the caller.
enum class Where { kNoPass, kInPass, kAfterPass };

struct ReleaseRow {
    const char* name;
    Where where;
    bool takenOver;  // DestroyAfterPass() and ReleasedInPass()
};

const ReleaseRow kReleaseRows[] = {
    {"without a pass the caller destroys", Where::kNoPass, false},
    {"inside a pass the pass takes it over and destroys at its end", Where::kInPass, true},
    {"after the pass is over the caller destroys again", Where::kAfterPass, false},
};

TEST(FeederThreadTest, ALastReleaseInsideAPassIsLeftToThePass) {
    for (const ReleaseRow& row : kReleaseRows) {
        SCOPED_TRACE(row.name);
        FakeWork work(Pass::kWait);
        const FeederThread& feeder = work.feeder;
        bool destroyed = false;
        bool takenOver = false;
        bool elsewhere = true;
        if (row.where == Where::kNoPass) {
            takenOver = feeder.DestroyAfterPass();
        } else {
            {
                const FeederThread::PassScope pass(feeder, destroyed);
                EXPECT_FALSE(feeder.ReleasedInPass());
                if (row.where == Where::kInPass) takenOver = feeder.DestroyAfterPass();
                std::thread other([&] { elsewhere = feeder.DestroyAfterPass() || feeder.ReleasedInPass(); });
                other.join();
                EXPECT_EQ(feeder.ReleasedInPass(), row.takenOver);
            }
            if (row.where == Where::kAfterPass) takenOver = feeder.DestroyAfterPass();
            EXPECT_FALSE(elsewhere) << "a pass is only its own thread's";
        }
        EXPECT_EQ(takenOver, row.takenOver);
        EXPECT_EQ(destroyed, row.takenOver);
        EXPECT_EQ(work.destroyedAfterPass, row.takenOver);
    }
}

}  // namespace
