#pragma once
// A recursive mutex: its holder may lock it again; it is free once the
// outermost lock ends. PlayerMutexLock holds it for a scope.
//
// Both are capabilities of clang's thread-safety analysis, which treats the
// mutex as not recursive: code it checks takes each mutex once and says in
// its signature when the caller holds one (KESTRO_REQUIRES).
#include <mutex>

#include "runtime/KestroRuntimeExport.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class KESTRO_CAPABILITY("mutex") PlayerMutex {
public:
    PlayerMutex() = default;
    PlayerMutex(const PlayerMutex&) = delete;
    PlayerMutex& operator=(const PlayerMutex&) = delete;

    void lock() KESTRO_ACQUIRE() { mutex.lock(); }
    void unlock() KESTRO_RELEASE() { mutex.unlock(); }
    bool try_lock() KESTRO_TRY_ACQUIRE(true) { return mutex.try_lock(); }

private:
    std::recursive_mutex mutex;
};

class KESTRO_SCOPED_CAPABILITY PlayerMutexLock {
public:
    // The second argument is reserved and always 0.
    explicit PlayerMutexLock(PlayerMutex* m, int = 0) KESTRO_ACQUIRE(m) : mutex(m) { mutex->lock(); }
    ~PlayerMutexLock() KESTRO_RELEASE() { mutex->unlock(); }
    PlayerMutexLock(const PlayerMutexLock&) = delete;
    PlayerMutexLock& operator=(const PlayerMutexLock&) = delete;

private:
    PlayerMutex* mutex;
};

}  // namespace Kestro::Player
