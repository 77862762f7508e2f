#pragma once
// The playback clock: turns the sound buffer's played count into the media
// time, in microseconds, of the next byte the device is handed. Pure
// arithmetic; not thread-safe: the renderer holds it under clockMutex.
//
// The time is the recorded start of the half being played plus the time
// played into it, worked through for 16-bit stereo at 44 100 Hz (176 400
// bytes a second, halves of 88 200 bytes): with 100 000 bytes played since
// the rewrite and half 1 starting at 500 000 us, the cursor is 11 800 bytes
// into half 1 and the time is 500 000 + 11 800 x 1 000 000 / 176 400 =
// 566 893 us.
//
// Within one stream (from a Reset or Restart on) the answers never decrease,
// and never exceed the duration of the frames taken from the source: over
// the silence after the stream's last byte the clock stands at that
// duration, as it does while the callback waits for a half not yet written.
#include <cstdint>

#include "Player/Renderers/AudioRendererSDL/engine/HalfSchedule.h"

namespace Kestro::Player {

class PlaybackClock {
public:
    // A new stream of `bytesPerSecond` (0: none); times start from 0.
    void Reset(uint64_t bytesPerSecond);
    // Times start from 0 again, for the same stream (after a Seek).
    void Restart();
    // Ring half `half` (0 or 1) now holds the stream from media time
    // `startTime` on; `taken` is the duration of everything taken from the
    // source so far, to the nearest microsecond: the time the clock reports
    // once all of it has been played. Both in microseconds.
    void HalfWritten(int32_t half, int64_t startTime, int64_t taken);
    // The position once `played` bytes have been played (the sound buffer's
    // count), given what `schedule` says was written. Remembered as the last
    // answer.
    int64_t Position(uint64_t played, const HalfSchedule& schedule);

    int64_t LastAnswer() const { return lastAnswer; }
    int64_t HalfStart(int32_t half) const { return halfStart[half & 1]; }

private:
    // Microseconds of `bytes` of the stream, rounded down.
    int64_t MicrosOf(uint64_t bytes) const;

    uint64_t bytesPerSecond = 0;
    int64_t halfStart[2] = {0, 0};  // media time of each ring half's first byte
    int64_t taken = 0;              // duration of the frames taken so far
    int64_t lastAnswer = 0;
};

}  // namespace Kestro::Player
