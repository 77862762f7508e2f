// Events over a mutex and a condition variable, with the ticks of the timers
// that signal them (PlayerEventTicks.h).
#include "runtime/PlayerEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>

#include "runtime/CheckedMutex.h"
#include "runtime/PlayerEventTicks.h"
#include "runtime/TickSchedule.h"

namespace Kestro::Player {

class PlayerEvent {
public:
    PlayerEvent(bool manual, bool signaledAtStart) : manualReset(manual), signaled(signaledAtStart) {}

    const bool manualReset;  // fixed at creation
    CheckedMutex mutex;
    // Notified when signaled or closing is set, and when a tick is added
    // (a waiter then wakes at it).
    std::condition_variable changed;
    bool signaled KESTRO_GUARDED_BY(mutex);
    bool closing KESTRO_GUARDED_BY(mutex) = false;  // PlayerCloseHandle has begun
    unsigned waiters KESTRO_GUARDED_BY(mutex) = 0;  // threads inside a wait
    // The handle, and each timer's tick: the last to let go frees the event.
    unsigned holders KESTRO_GUARDED_BY(mutex) = 1;
    TickSchedule ticks KESTRO_GUARDED_BY(mutex);
    // Setters between their unlock and the end of their notification: the
    // event is freed only once none is left. Any thread.
    std::atomic<unsigned> notifying{0};
};

namespace {

using Clock = std::chrono::steady_clock;

// Called with the event's mutex held, once the change is made: wakes the
// waiters after the mutex is released, so that a waiter that wakes finds it
// free. (Notified under the mutex, a waiter on another core wakes only to
// sleep on the mutex until the setter lets go: two more switches and system
// calls per signal, most of what a wake-up costs.)
void NotifyAfterUnlock(PlayerEvent* event) KESTRO_RELEASE(event->mutex) {
    event->notifying.fetch_add(1, std::memory_order_relaxed);
    event->mutex.unlock();
    event->changed.notify_all();
    // The last touch of the event: it may be freed from here on.
    event->notifying.fetch_sub(1, std::memory_order_release);
}

// Called with the event's mutex held by a holder that lets go (the closer,
// or a tick's timer): the last one frees the event.
void LetGo(PlayerEvent* event) KESTRO_RELEASE(event->mutex) {
    const bool last = --event->holders == 0;
    event->mutex.unlock();
    if (!last) return;
    // A setter still inside its notification (a few instructions and one
    // system call past its unlock) finishes before the storage goes.
    while (event->notifying.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    delete event;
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
    event->mutex.lock();
    event->signaled = true;
    // Every waiter wakes and re-checks; for an auto-reset event only the
    // first to take the mutex consumes the signal, the rest wait on.
    NotifyAfterUnlock(event);
}

bool PlayerTrySetEvent(PlayerEvent* event) {
    if (event == nullptr) return false;
    // The lock is only ever held for a few instructions (a waiter checks the
    // flag and sleeps; a setter sets it), so a few tries nearly always get it.
    constexpr int kTries = 64;
    for (int i = 0; i < kTries; ++i) {
        if (!event->mutex.try_lock()) continue;
        if (event->closing) {
            event->mutex.unlock();
            return false;
        }
        event->signaled = true;
        NotifyAfterUnlock(event);
        return true;
    }
    return false;
}

uint32_t PlayerWaitForSingleObject(PlayerEvent* event, uint32_t milliseconds) {
    if (event == nullptr) return kPlayerWaitFailed;
    CheckedLock lock(event->mutex);
    if (event->closing) return kPlayerWaitFailed;
    ++event->waiters;
    // Steady clock, so a change of the wall clock neither shortens nor
    // extends the wait.
    const Clock::time_point deadline = milliseconds == kPlayerInfinite
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(milliseconds);
    // Ended by a signal (a timer's tick is one), by PlayerCloseHandle, or by
    // the deadline; the sleep ends at the next tick too, where it looks again.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (event->ticks.Take(now)) event->signaled = true;
        if (event->signaled || event->closing || now >= deadline) break;
        const Clock::time_point until = std::min(deadline, event->ticks.Next());
        if (until == Clock::time_point::max())
            event->mutex.Wait(event->changed);
        else
            event->mutex.WaitUntil(event->changed, until);
    }
    --event->waiters;
    uint32_t result = kPlayerWaitTimeout;
    if (event->closing) {
        // The closer waits for the last waiter to leave before letting go.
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
    event->mutex.lock();
    // A thread already inside a wait is released (with a failure) and has
    // left before the storage goes; without this a close racing a wait would
    // free the mutex under the waiter. The wait is bounded: every waiter
    // wakes at once on closing and leaves.
    event->closing = true;
    event->changed.notify_all();
    while (event->waiters != 0) event->mutex.Wait(event->changed);
    LetGo(event);
}

uint64_t PlayerAddEventTick(PlayerEvent* event, std::chrono::milliseconds period, bool periodic) {
    event->mutex.lock();
    uint64_t tick = 0;
    try {
        tick = event->ticks.Add(Clock::now(), period, periodic);
    } catch (...) {
        event->mutex.unlock();
        throw;
    }
    ++event->holders;
    // A thread waiting without a time limit (or with a later one) sleeps
    // until the new tick instead.
    NotifyAfterUnlock(event);
    return tick;
}

void PlayerRemoveEventTick(PlayerEvent* event, uint64_t tick) {
    event->mutex.lock();
    // A waiter asleep until this tick wakes then and finds nothing: no
    // signal can come from it any more.
    event->ticks.Remove(tick);
    LetGo(event);
}

}  // namespace Kestro::Player
