// A timer carried by the event it signals: no thread of its own.
#include "runtime/SmartTimer.h"

#include <algorithm>
#include <chrono>

#include "runtime/PlayerEventTicks.h"

namespace Kestro::Player {

struct SmartTimer::State {
    PlayerEvent* event = nullptr;  // fixed at construction; null: nothing to signal
    uint64_t tick = 0;             // fixed at construction: the event's tick of this timer
};

SmartTimer::SmartTimer(uint32_t periodMs, PlayerEvent* event, uint32_t* /*reserved*/, uint32_t flags)
    : state(std::make_unique<State>()) {
    if (event == nullptr) return;
    // A zero period would spin; the shortest the timer keeps is 1 ms.
    const std::chrono::milliseconds period(std::max<uint32_t>(periodMs, 1));
    state->tick = PlayerAddEventTick(event, period, (flags & kSmartTimerPeriodic) != 0);
    state->event = event;
}

SmartTimer::~SmartTimer() {
    // Never waits: nothing of the timer runs anywhere but in the event's waits.
    if (state->event != nullptr) PlayerRemoveEventTick(state->event, state->tick);
}

}  // namespace Kestro::Player
