#pragma once
// The runtime's own side of PlayerEvent, for SmartTimer: a timer's ticks
// carried by the event they signal. The event counts as signalled at each
// tick, which its waiters see by waking at the tick (so the timer has no
// thread: nothing wakes but a waiter). Not exported.
#include <chrono>
#include <cstdint>

namespace Kestro::Player {

class PlayerEvent;

// Signals `event` every `period` (once, without `periodic`), from one period
// after now; returns the tick's id for PlayerRemoveEventTick. A thread
// already waiting on the event wakes at the first tick. The tick holds the
// event: a PlayerCloseHandle before PlayerRemoveEventTick frees it only
// when the tick goes. Throws std::bad_alloc. Any thread.
uint64_t PlayerAddEventTick(PlayerEvent* event, std::chrono::milliseconds period, bool periodic);
// The tick signals no more once this returns. Any thread.
void PlayerRemoveEventTick(PlayerEvent* event, uint64_t tick);

}  // namespace Kestro::Player
