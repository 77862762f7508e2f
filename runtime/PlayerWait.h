#pragma once
// Results and limits of PlayerWaitForSingleObject, for events and threads.
#include <cstdint>

namespace Kestro::Player {

// The wait ran out of time: nothing was signalled (an event) or the thread
// still runs (a thread). A feeder pass that gets this has no work to do.
constexpr uint32_t kPlayerWaitTimeout = 0;
// The event was signalled, or the thread has ended.
constexpr uint32_t kPlayerWaitSignaled = 1;
// The handle was null.
constexpr uint32_t kPlayerWaitFailed = 0xFFFFFFFFu;

// A time limit that never runs out.
constexpr uint32_t kPlayerInfinite = 0xFFFFFFFFu;

}  // namespace Kestro::Player
