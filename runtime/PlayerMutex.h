#pragma once
// A recursive mutex: its holder may lock it again; it is free once the
// outermost lock ends. PlayerMutexLock holds it for a scope.
#include <mutex>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro::Player {

class PlayerMutex {
public:
    PlayerMutex() = default;
    PlayerMutex(const PlayerMutex&) = delete;
    PlayerMutex& operator=(const PlayerMutex&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool try_lock() { return mutex.try_lock(); }

private:
    std::recursive_mutex mutex;
};

class PlayerMutexLock {
public:
    // The second argument is reserved and always 0.
    explicit PlayerMutexLock(PlayerMutex* m, int = 0) : mutex(m) { mutex->lock(); }
    ~PlayerMutexLock() { mutex->unlock(); }
    PlayerMutexLock(const PlayerMutexLock&) = delete;
    PlayerMutexLock& operator=(const PlayerMutexLock&) = delete;

private:
    PlayerMutex* mutex;
};

}  // namespace Kestro::Player
