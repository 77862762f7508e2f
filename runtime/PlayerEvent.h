#pragma once
// An event that threads wait on. An auto-reset event (manualReset false)
// goes back to unsignalled when a wait returns because of it, so one
// signal releases one wait.
#include <cstdint>

#include "runtime/KestroRuntimeExport.h"
#include "runtime/PlayerWait.h"

namespace Kestro::Player {

class PlayerEvent;

// Null when the event cannot be made.
KESTRO_RUNTIME_API PlayerEvent* PlayerCreateEvent(bool manualReset, bool initiallySignaled);
KESTRO_RUNTIME_API void PlayerSetEvent(PlayerEvent* event);
// Returns kPlayerWaitSignaled when the event was signalled, kPlayerWaitTimeout
// after `milliseconds` (kPlayerInfinite: no limit), kPlayerWaitFailed for null.
KESTRO_RUNTIME_API uint32_t PlayerWaitForSingleObject(PlayerEvent* event, uint32_t milliseconds);
// Frees the event. Nobody may wait on it or signal it any more.
KESTRO_RUNTIME_API void PlayerCloseHandle(PlayerEvent* event);

}  // namespace Kestro::Player
