#pragma once
// The duration of the frames taken from the source, kept exact: whole
// microseconds and the fraction over them, counted in 1/rate of a
// microsecond at the rate of the frames taken last, so that a stream's end
// is its exact length and not a sum of rounded frame durations: one second at
// 44 100 Hz in 43 frames of 1 024 and one of 68 is 1 000 000 us, where the
// frames' durations summed in double and truncated fall 1 us short.
//
// A frame of another rate than the one before carries the fraction over to
// its rate, rounded: an error below half a sample period of the new rate
// per change, which a stream of one rate never has.
// Not thread-safe: the renderer holds it under bufferMutex.
#include <cstdint>

namespace Kestro::Player {

class TakenDuration {
public:
    // `count` units (bytes, sample frames) at `perSecond` units a second; a
    // rate of 0 is no time.
    struct Span {
        uint64_t count = 0;
        uint64_t perSecond = 0;
    };

    void Clear() { *this = TakenDuration(); }
    // Adds `sampleFrames` at `rate` Hz; a rate of 0 adds nothing.
    void Add(uint32_t sampleFrames, uint32_t rate);
    // The duration to the nearest microsecond, halves upward.
    int64_t Rounded() const;
    // The duration less `a` and `b`, to the nearest microsecond (halves
    // upward) and not below 0.
    int64_t RoundedLess(Span a, Span b) const;

private:
    int64_t micros = 0;  // whole microseconds
    uint64_t rest = 0;   // and rest / rate of one more, below one
    uint64_t rate = 0;   // of the frames taken last; 0: none yet
};

}  // namespace Kestro::Player
