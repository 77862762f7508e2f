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
// Signals the event without ever waiting, for a thread that must not block
// (an audio callback): it gives up when the event's lock stays busy for a few
// tries (a waiter going to sleep or waking, another signal, a close). False
// when the signal was not given, or for null; a waiter that must not miss
// one waits with a time limit.
KESTRO_RUNTIME_API bool PlayerTrySetEvent(PlayerEvent* event);
// Returns kPlayerWaitSignaled when the event was signalled, kPlayerWaitTimeout
// after `milliseconds` (kPlayerInfinite: no limit), kPlayerWaitFailed for null.
KESTRO_RUNTIME_API uint32_t PlayerWaitForSingleObject(PlayerEvent* event, uint32_t milliseconds);
// Frees the event. Nobody may wait on it or signal it any more.
KESTRO_RUNTIME_API void PlayerCloseHandle(PlayerEvent* event);

}  // namespace Kestro::Player
