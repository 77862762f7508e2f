// Events over a mutex and a condition variable.
#include "runtime/PlayerEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace Kestro::Player {

class PlayerEvent {
public:
    PlayerEvent(bool manual, bool signaledAtStart) : manualReset(manual), signaled(signaledAtStart) {}

    const bool manualReset;  // fixed at creation
    std::mutex mutex;
    std::condition_variable changed;  // notified under mutex when signaled or closing is set
    bool signaled;                    // guarded by mutex
    bool closing = false;             // guarded by mutex: PlayerCloseHandle has begun
    unsigned waiters = 0;             // guarded by mutex: threads inside a wait
};

PlayerEvent* PlayerCreateEvent(bool manualReset, bool initiallySignaled) {
    try {
        return new PlayerEvent(manualReset, initiallySignaled);
    } catch (...) {
        // No memory, or the platform refused a synchronisation object.
        return nullptr;
    }
}

void PlayerSetEvent(PlayerEvent* event) {
    if (event == nullptr) return;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled = true;
    // Every waiter wakes and re-checks; for an auto-reset event only the
    // first to take the mutex consumes the signal, the rest wait on.
    // Notifying under the mutex keeps the condition variable alive for the
    // call even if a released waiter closes the event at once.
    event->changed.notify_all();
}

bool PlayerTrySetEvent(PlayerEvent* event) {
    if (event == nullptr) return false;
    // The lock is only ever held for a few instructions (a waiter checks the
    // flag and sleeps; a setter sets it), so a few tries nearly always get it.
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
        if (!event->mutex.try_lock()) continue;
        std::lock_guard<std::mutex> lock(event->mutex, std::adopt_lock);
        if (event->closing) return false;
        event->signaled = true;
        event->changed.notify_all();
        return true;
    }
    return false;
}

uint32_t PlayerWaitForSingleObject(PlayerEvent* event, uint32_t milliseconds) {
    if (event == nullptr) return kPlayerWaitFailed;
    std::unique_lock<std::mutex> lock(event->mutex);
    if (event->closing) return kPlayerWaitFailed;
    ++event->waiters;
    const auto ready = [event] { return event->signaled || event->closing; };
    // Ended by a signal, by PlayerCloseHandle, or by the deadline (steady
    // clock, so a change of the wall clock neither shortens nor extends it).
    if (milliseconds == kPlayerInfinite) {
        event->changed.wait(lock, ready);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        event->changed.wait_until(lock, deadline, ready);
    }
    --event->waiters;
    uint32_t result = kPlayerWaitTimeout;
    if (event->closing) {
        // The closer waits for the last waiter to leave before freeing.
        if (event->waiters == 0) event->changed.notify_all();
        result = kPlayerWaitFailed;
    } else if (event->signaled) {
        if (!event->manualReset) event->signaled = false;
        result = kPlayerWaitSignaled;
    }
    return result;
}

void PlayerCloseHandle(PlayerEvent* event) {
    if (event == nullptr) return;
    {
        // A thread already inside a wait is released (with a failure) and
        // has left before the storage goes; without this a close racing a
        // wait would free the mutex under the waiter. The wait is bounded:
        // every waiter wakes at once on closing and leaves.
        std::unique_lock<std::mutex> lock(event->mutex);
        event->closing = true;
        event->changed.notify_all();
        event->changed.wait(lock, [event] { return event->waiters == 0; });
    }
    delete event;
}

}  // namespace Kestro::Player
