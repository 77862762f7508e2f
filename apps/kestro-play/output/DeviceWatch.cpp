#include "output/DeviceWatch.h"

#include <algorithm>

namespace Kestro::Play {

DeviceWatch::Event DeviceWatch::Look(Clock::time_point now, bool lost, bool paused,
                                     Clock::time_point stillSince) {
    Event event = Event::None;
    if (lost && !wasLost) {
        event = Event::Lost;
        // Lost before this look, once the clock stood.
        waited = paused ? Clock::duration{} : now - std::min(now, stillSince);
        gaveUp = false;
    } else if (lost && !lastPaused) {
        // Since the last look, which saw it playing.
        waited += now - lastLook;
    } else if (!lost && wasLost) {
        event = Event::Back;
    }
    wasLost = lost;
    lastLook = now;
    lastPaused = paused;
    // A timeout of 0 waits for nothing: the first look that sees the loss while playing gives up.
    if (lost && !gaveUp && (waited > timeout || (timeout == Clock::duration::zero() && !paused))) {
        gaveUp = true;
        return Event::GiveUp;
    }
    return event;
}

}  // namespace Kestro::Play
