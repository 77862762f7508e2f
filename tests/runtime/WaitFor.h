#pragma once
// Waiting for a condition with a bound, instead of fixed sleeps.
#include <chrono>
#include <thread>

namespace Kestro::Test {

// Polls `done` until it holds or `limit` has passed; true if it held.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A window long enough for a late, unwanted event to show.
constexpr std::chrono::milliseconds kSettleWindow{60};

}  // namespace Kestro::Test

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace Kestro::Test {

// The kernel id of the calling thread.
inline long CurrentTid() { return ::syscall(SYS_gettid); }

// True while the thread `tid` of this process is asleep in the kernel (in a
// wait), read from /proc: lets a test know a thread has reached its wait.
inline bool ThreadIsAsleep(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace Kestro::Test
