// Events over a mutex and a condition variable.
#include "runtime/PlayerEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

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
    // Setters between their unlock and the end of their notification: the
    // closer frees the event only once none is left. Any thread.
    std::atomic<unsigned> notifying{0};
};

namespace {

// Called with the event's mutex held, once `signaled` is set: wakes the
// waiters after the mutex is released, so that a waiter that wakes finds it
// free. (Notified under the mutex, a waiter on another core wakes only to
// sleep on the mutex until the setter lets go: two more switches and system
// calls per signal, most of what a wake-up costs.)
void NotifyAfterUnlock(PlayerEvent* event, std::unique_lock<std::mutex>& lock) {
    event->notifying.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    event->changed.notify_all();
    // The last touch of the event: a closer may free it from here on.
    event->notifying.fetch_sub(1, std::memory_order_release);
}

}  // namespace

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
    std::unique_lock<std::mutex> lock(event->mutex);
    event->signaled = true;
    // Every waiter wakes and re-checks; for an auto-reset event only the
    // first to take the mutex consumes the signal, the rest wait on.
    NotifyAfterUnlock(event, lock);
}

bool PlayerTrySetEvent(PlayerEvent* event) {
    if (event == nullptr) return false;
    // The lock is only ever held for a few instructions (a waiter checks the
    // flag and sleeps; a setter sets it), so a few tries nearly always get it.
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
        std::unique_lock<std::mutex> lock(event->mutex, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        if (event->closing) return false;
        event->signaled = true;
        NotifyAfterUnlock(event, lock);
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
    // A setter still inside its notification (a few instructions and one
    // system call past its unlock) finishes before the storage goes.
    while (event->notifying.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    delete event;
}

}  // namespace Kestro::Player
