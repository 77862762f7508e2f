/*
 * Judges each look in turn: a new end notice first, then a clock past the end without one, then a
 * clock that stands still. Verdicts rest on what earlier looks stored, so Restart has to clear
 * that when the stream or position changes.
 */
#include "output/EndWatch.h"

#include <algorithm>

namespace Kestro::Play {

void EndWatch::Restart(Clock::time_point now, uint64_t notices) {
    noticesSeen = notices;
    lastPosition = -1;
    lastMove = now;
    pastEnd = false;
}

EndWatch::Verdict EndWatch::Judge(const Look& look) {
    if (look.notices != noticesSeen) {
        // With the end at 5000000, a notice seen at 4990000 ends the stream; one seen earlier is
        // used up here and does not count at later looks.
        noticesSeen = look.notices;
        if (look.finished && look.position >= look.end - kEndSlackMicros) return Verdict::Ended;
    }
    // The clock idles about the end while silence plays; the notice is due
    // within a device buffer or two.
    if (!look.paused && look.finished && look.position >= look.end) {
        if (!pastEnd) pastEndSince = look.now;
        pastEnd = true;
        if (look.now - pastEndSince > endNoticeLimit) return Verdict::NoEndNotice;
    } else {
        pastEnd = false;
    }
    if (look.paused || look.starved || look.deviceLost || (look.finished && look.position >= look.end)) {
        lastPosition = look.position;
        lastMove = look.now;
    } else if (look.position != lastPosition) {
        lastPosition = look.position;
        lastMove = std::min(look.now, look.stillSince);
    } else if (look.now - lastMove > stallLimit) {
        return Verdict::Stalled;
    }
    return Verdict::Playing;
}

}  // namespace Kestro::Play
