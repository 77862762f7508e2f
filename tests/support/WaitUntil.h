#pragma once
// Waiting for a condition with a bound, never for a fixed time.
#include <chrono>
#include <thread>

namespace Kestro::Testing {

// Looks at `condition` every `poll` until it holds or `timeout` has passed;
// true when it held. It looks once more at the deadline, so a condition met
// while this thread was not running still counts.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// How long a test goes on watching after the awaited event, so that a late,
// unwanted one would show.
constexpr std::chrono::milliseconds kSettleWindow{60};

}  // namespace Kestro::Testing
