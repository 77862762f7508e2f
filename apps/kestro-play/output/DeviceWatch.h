#pragma once
// Watches the sound device for a loss (its sound server went away), from
// what the main loop sees at each look: tells once when it is lost and once
// when it is back, and gives up once it has been lost for longer than the
// timeout while playing (a pause does not count: the renderer asks for its
// device only while it plays). Pure: the caller gives the time. Main thread.
//
// Example, timeout 10 s, a look every so often: lost at 2 s -> Lost; paused
// at 5 s, playing again at 20 s; still lost at 27.1 s -> GiveUp (3 s before
// the pause and 7.1 s after it); back at any time before -> Back.
#include <chrono>

namespace Kestro::Play {

class DeviceWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Event { None, Lost, Back, GiveUp };

    explicit DeviceWatch(Clock::duration timeout) : timeout(timeout) {}

    // `stillSince`: when the renderer's clock stopped at the latest, if it
    // stands now (HandOutAlarm); a loss counts from there when first seen.
    Event Look(Clock::time_point now, bool lost, bool paused,
               Clock::time_point stillSince = Clock::time_point::max());
    // The last look saw the device lost.
    bool Lost() const { return wasLost; }

private:
    const Clock::duration timeout;
    bool wasLost = false;
    bool gaveUp = false;
    Clock::duration waited{};  // lost while playing, up to the last look
    Clock::time_point lastLook{};
    bool lastPaused = false;
};

}  // namespace Kestro::Play
