/*
 * Keeps positions as played counts: Restart sets the base, Written advances the half count, and
 * the queries work from both. Reset and Forget hold DueHalf at -1 until Restart is called.
 */
#include "Player/Renderers/AudioRendererSDL/engine/HalfSchedule.h"

namespace Kestro::Player {

void HalfSchedule::Reset(uint32_t bytes) {
    halfBytes = bytes;
    Restart(0);
    rewriteDue = true;
}

void HalfSchedule::Restart(uint64_t played) {
    rewriteDue = false;
    restartPlayed = played;
    halvesWritten = 0;
    streamEnd = played;
    drained = false;
    endTold = false;
}

void HalfSchedule::Written(uint32_t streamBytes, bool sourceDry) {
    if (streamBytes > 0) {
        // Needs the count before this half is added, so the increment comes last.
        streamEnd = restartPlayed + halvesWritten * halfBytes + streamBytes;
        endTold = false;
    }
    drained = sourceDry;
    ++halvesWritten;
}

uint64_t HalfSchedule::NextWorkAt() const {
    const uint64_t due = NextDueAt();
    return drained && !endTold && EndMark() < due ? EndMark() : due;
}

uint64_t HalfSchedule::NextDueAt() const {
    // The test keeps 0 - 1 from wrapping when nothing is written yet.
    return restartPlayed + (halvesWritten > 0 ? (halvesWritten - 1) * halfBytes : 0);
}

int32_t HalfSchedule::DueHalf(uint64_t played) const {
    if (rewriteDue || halfBytes == 0 || played < NextDueAt()) return -1;
    return static_cast<int32_t>(halvesWritten % 2);
}

bool HalfSchedule::AllPlayed(uint64_t played) const {
    // Without the first test, 0 >= 0 would report all played right after a restart.
    return halvesWritten > 0 && PlayedSinceRestart(played) >= halvesWritten * halfBytes;
}

int32_t HalfSchedule::LastHalf() const {
    return halvesWritten > 0 ? static_cast<int32_t>((halvesWritten - 1) % 2) : -1;
}

}  // namespace Kestro::Player
