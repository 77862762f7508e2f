#pragma once
// Releases a mutex its caller holds for the life of a scope and takes it
// back at the scope's end, also when the scope is left by an exception: for
// calling out (into a host's object) without holding a lock that the call
// might need. The mutex must be held once, not recursively.
//
//   void Refill() KESTRO_REQUIRES(mutex) {
//       { ScopedUnlock<PlayerMutex> open(mutex); frame = source->GetNextFrame(); }
//       // mutex held again: check what may have changed meanwhile
//   }
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

template <typename Mutex>
class KESTRO_SCOPED_CAPABILITY ScopedUnlock {
public:
    explicit ScopedUnlock(Mutex& m) KESTRO_RELEASE(m) : mutex(m) { mutex.unlock(); }
    // For the analysis the scope ends here, which takes the mutex back.
    ~ScopedUnlock() KESTRO_RELEASE() { mutex.lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Mutex& mutex;
};

}  // namespace Kestro::Player
