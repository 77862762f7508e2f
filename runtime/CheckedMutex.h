#pragma once
// A plain (not recursive) std::mutex that clang's thread-safety analysis can
// follow, with a scoped lock and condition-variable waits that keep the
// analysis's picture of who holds it.
//
//   CheckedMutex mutex;
//   int count KESTRO_GUARDED_BY(mutex);
//   { CheckedLock lock(mutex); ++count; }
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class KESTRO_CAPABILITY("mutex") CheckedMutex {
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock() KESTRO_ACQUIRE() { mutex.lock(); }
    void unlock() KESTRO_RELEASE() { mutex.unlock(); }
    bool try_lock() KESTRO_TRY_ACQUIRE(true) { return mutex.try_lock(); }

    // Waits on `changed` until it is notified or `deadline` passes, releasing
    // the mutex meanwhile; the caller holds it before and after. Spurious
    // wake-ups happen: callers re-check their condition.
    std::cv_status WaitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline)
        KESTRO_REQUIRES(this) {
        std::unique_lock<std::mutex> held(mutex, std::adopt_lock);
        const std::cv_status status = changed.wait_until(held, deadline);
        held.release();  // still held: the caller's scope unlocks it
        return status;
    }

    // Waits on `changed` until it is notified, for a thread whose wait is
    // ended only by work to do. Spurious wake-ups happen, as above.
    void Wait(std::condition_variable& changed) KESTRO_REQUIRES(this) {
        std::unique_lock<std::mutex> held(mutex, std::adopt_lock);
        changed.wait(held);
        held.release();
    }

private:
    std::mutex mutex;
};

class KESTRO_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(CheckedMutex& m) KESTRO_ACQUIRE(m) : mutex(m) { mutex.lock(); }
    ~CheckedLock() KESTRO_RELEASE() { mutex.unlock(); }
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

private:
    CheckedMutex& mutex;
};

}  // namespace Kestro::Player
