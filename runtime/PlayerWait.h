#pragma once
// Results and limits of PlayerWaitForSingleObject, for events and threads.
// The values are those of the platform waits the host runtime mirrors.
#include <cstdint>

namespace Kestro::Player {

// The event was signalled, or the thread has ended. A feeder pass that wakes
// with this result does no work: the signal came from the refill timer or
// from a request to end, which the pass checks before.
constexpr uint32_t kPlayerWaitSignaled = 0;
// The wait ran out of time: nothing was signalled, or the thread still runs.
constexpr uint32_t kPlayerWaitTimeout = 258;
// The handle was null, or a thread waited for itself.
constexpr uint32_t kPlayerWaitFailed = 0xFFFFFFFFu;

// A time limit that never runs out.
constexpr uint32_t kPlayerInfinite = 0xFFFFFFFFu;

}  // namespace Kestro::Player
