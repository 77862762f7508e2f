#pragma once
// What the runtime's threads need of the platform beyond the standard
// library: the scheduler's id of a thread and its priority. Internal to the
// runtime library; one source file per platform implements it.
#include <cstdint>

namespace Kestro::Player::NativeThread {

// The scheduler's id of a thread: a kernel tid on Linux, a thread id on
// Windows. 0 is no thread.
using Id = uint64_t;

// The calling thread's id.
Id CurrentId();

// Sets the priority of the live thread `id` on the runtime's scale (0 normal,
// positive above normal, negative below), as far as the platform lets the
// caller; a refused change leaves the thread as it is and is not an error.
// The caller makes sure the thread has not ended: ids are reused.
void SetPriority(Id id, int priority);

}  // namespace Kestro::Player::NativeThread
