#pragma once
// Watches a playing stream for its end and for faults, from what the main
// loop sees at each look. Pure: the caller gives the time. Main thread.
//
// The end counts once the renderer has told it (a notice after the last
// restart) and the clock agrees that everything handed out was played: a
// notice from before a seek must not end the new position. A clock that
// stands still while there is audio to play is a device that takes no more;
// a clock past the end without a notice is a renderer that does not tell.
#include <chrono>
#include <cstdint>

namespace Kestro::Play {

class EndWatch {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict { Playing, Ended, Stalled, NoEndNotice };

    struct Look {
        Clock::time_point now;
        int64_t position = 0;   // the renderer's clock, microseconds
        int64_t end = 0;        // the clock at the end of everything handed out
        bool finished = false;  // the source has handed out its last frame
        uint64_t notices = 0;   // end notices so far
        bool paused = false;
        bool starved = false;     // the source has nothing queued: its input is slow, not the device
        bool deviceLost = false;  // the renderer waits for its sound device: the clock stands
        // If the clock stands now, it has stood since then at the latest
        // (HandOutAlarm): a stall counts from there rather than from this look.
        Clock::time_point stillSince = Clock::time_point::max();
    };

    EndWatch(Clock::duration stallLimit, Clock::duration endNoticeLimit)
        : stallLimit(stallLimit), endNoticeLimit(endNoticeLimit) {}

    // A new stream or a seek: notices so far belong to before it.
    void Restart(Clock::time_point now, uint64_t notices);
    Verdict Judge(const Look& look);

    // How far short of the end a clock may stand when the notice comes: the
    // notice follows the last byte handed to the device by up to the
    // renderer's rounding.
    static constexpr int64_t kEndSlackMicros = 10000;

private:
    const Clock::duration stallLimit;
    const Clock::duration endNoticeLimit;
    uint64_t noticesSeen = 0;
    int64_t lastPosition = -1;
    Clock::time_point lastMove;
    bool pastEnd = false;
    Clock::time_point pastEndSince;
};

}  // namespace Kestro::Play
