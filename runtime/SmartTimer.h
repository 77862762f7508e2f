#pragma once
// A periodic timer that signals an event. It never signals after its
// destructor has returned. It has no thread of its own: the event counts as
// signalled at each tick, and a thread waiting on it wakes then, so nothing
// else wakes for the timer. The event may be closed
// before the timer is destroyed.
#include <cstdint>
#include <memory>

#include "runtime/KestroRuntimeExport.h"
#include "runtime/PlayerEvent.h"

namespace Kestro::Player {

// Flags of the SmartTimer constructor.
constexpr uint32_t kSmartTimerPeriodic = 1;  // fire every period, not once
constexpr uint32_t kSmartTimerEvent = 8;     // the target is an event to signal

class KESTRO_RUNTIME_API SmartTimer {
public:
    // Signals `event` every `periodMs` milliseconds (once, without
    // kSmartTimerPeriodic). `reserved` must be null. Throws std::bad_alloc
    // when there is no memory for it.
    SmartTimer(uint32_t periodMs, PlayerEvent* event, uint32_t* reserved, uint32_t flags);
    ~SmartTimer();
    SmartTimer(const SmartTimer&) = delete;
    SmartTimer& operator=(const SmartTimer&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Kestro::Player
