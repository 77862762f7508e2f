// The player's wait at exit for the threads the plugin let go: a detached
// thread still ending is waited for; one that does not end does not hold
// the exit past the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ThreadsLeft.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

TEST(ThreadsLeft, ADetachedThreadThatIsEndingIsWaitedFor) {
    ASSERT_EQ(Play::OtherThreads(), 0) << "a thread of an earlier test is still running";
    std::promise<void> started;
    std::thread([&started] {
        started.set_value();
        std::this_thread::sleep_for(100ms);
    }).detach();
    started.get_future().wait();
    EXPECT_EQ(Play::OtherThreads(), 1);
    EXPECT_TRUE(Play::WaitForOtherThreads(30s));
    EXPECT_EQ(Play::OtherThreads(), 0);
}

TEST(ThreadsLeft, AThreadThatGoesOnDoesNotHoldTheExit) {
    std::promise<void> release;
    std::thread runner([gate = release.get_future()]() mutable { gate.wait(); });
    EXPECT_FALSE(Play::WaitForOtherThreads(50ms));
    release.set_value();
    runner.join();
}

}  // namespace
}  // namespace Kestro::Testing
