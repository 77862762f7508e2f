// A timer thread that signals an event.
#include "runtime/SmartTimer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Kestro::Player {

struct SmartTimer::State {
    PlayerEvent* event = nullptr;         // fixed at construction; may be null
    std::chrono::milliseconds period{1};  // fixed at construction
    bool periodic = false;                // fixed at construction
    std::mutex mutex;
    std::condition_variable stopRequested;  // notified under mutex when stop is set
    bool stop = false;                      // guarded by mutex
    std::thread thread;                     // owned by the constructing thread; joined by the destructor

    void Run() {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Ended by the deadline or by the destructor's stop request.
            if (stopRequested.wait_until(lock, next, [this] { return stop; })) return;
            // The signal is given under the mutex, so once the destructor has
            // set stop no further signal can start.
            if (event != nullptr) PlayerSetEvent(event);
            if (!periodic) return;
            next += period;
            // After a stall (a suspended process, a loaded machine) carry on
            // from now instead of firing a burst to catch up.
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now + period;
        }
    }
};

SmartTimer::SmartTimer(uint32_t periodMs, PlayerEvent* event, uint32_t* /*reserved*/, uint32_t flags)
    : state(std::make_unique<State>()) {
    state->event = event;
    // A zero period would spin; the shortest the timer keeps is 1 ms.
    state->period = std::chrono::milliseconds(std::max<uint32_t>(periodMs, 1));
    state->periodic = (flags & kSmartTimerPeriodic) != 0;
    // std::system_error when no thread can be made; state is freed by unique_ptr.
    state->thread = std::thread([s = state.get()] { s->Run(); });
}

SmartTimer::~SmartTimer() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stop = true;
    }
    state->stopRequested.notify_all();
    // Bounded: the thread wakes at once on stop, or is finishing a signal.
    if (state->thread.joinable()) state->thread.join();
}

}  // namespace Kestro::Player
