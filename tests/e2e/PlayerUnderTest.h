#pragma once
// What the end-to-end tests of the player share: whether a daemon is there
// to play into, and which player to run (KESTRO_PLAY, else this tree's).
#include <cstdlib>
#include <string>

namespace Kestro::Testing {

// True when PULSE_SERVER names a daemon (scripts/pulse-start.sh).
inline bool PulseServerGiven() {
    const char* server = std::getenv("PULSE_SERVER");
    return server != nullptr && *server != '\0';
}

constexpr const char* kNoServer =
    "PULSE_SERVER is not set; start a daemon first: eval \"$(bash scripts/pulse-start.sh)\"";

// The player to test: KESTRO_PLAY (another build's), else the test's own
// tree's (KESTRO_PLAY_PATH).
inline std::string PlayerUnderTest() {
    const char* override = std::getenv("KESTRO_PLAY");
    return override != nullptr && *override != '\0' ? override : KESTRO_PLAY_PATH;
}

}  // namespace Kestro::Testing
