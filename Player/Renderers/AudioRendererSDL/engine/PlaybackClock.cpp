#include "Player/Renderers/AudioRendererSDL/engine/PlaybackClock.h"

#include <algorithm>

#include "Player/Renderers/AudioRendererSDL/engine/MediaTime.h"

namespace Kestro::Player {

void PlaybackClock::Reset(uint64_t rate) {
    bytesPerSecond = rate;
    Restart();
}

void PlaybackClock::Restart() {
    halfStart[0] = halfStart[1] = 0;
    taken = 0;
    lastAnswer = 0;
}

void PlaybackClock::HalfWritten(int32_t half, int64_t startTime, int64_t takenSoFar) {
    halfStart[half & 1] = startTime;
    taken = takenSoFar;
}

int64_t PlaybackClock::MicrosOf(uint64_t bytes) const {
    // bytes < 2^32 here, so the product cannot wrap.
    return bytesPerSecond != 0 ? static_cast<int64_t>(bytes * 1000000u / bytesPerSecond) : 0;
}

int64_t PlaybackClock::Position(uint64_t played, const HalfSchedule& schedule) {
    const uint64_t halfBytes = schedule.HalfBytes();
    const int32_t last = schedule.LastHalf();
    int64_t raw = lastAnswer;  // nothing written since the rewrite: hold
    if (schedule.EndReached(played)) {
        // Every byte taken has been played: the time is all that was taken,
        // also the time of frames that brought no bytes.
        raw = taken;
    } else if (halfBytes != 0 && last >= 0) {
        if (schedule.AllPlayed(played)) {
            // The cursor stands at the start of a half of old bytes: the time
            // is the end of the last half written.
            raw = SaturatingAdd(halfStart[last], MicrosOf(halfBytes));
        } else {
            const uint64_t since = schedule.PlayedSinceRestart(played);
            raw = SaturatingAdd(halfStart[(since / halfBytes) % 2], MicrosOf(since % halfBytes));
        }
    }
    // Past the last byte taken the device plays silence, which is no media time.
    raw = std::min(raw, taken);
    lastAnswer = std::max({raw, lastAnswer, int64_t{0}});
    return lastAnswer;
}

}  // namespace Kestro::Player
