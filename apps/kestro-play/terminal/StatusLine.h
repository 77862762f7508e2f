#pragma once
// The status line under the title while a file plays, as pure formatting:
// what it shows, fitted to a terminal width. Safe on any thread.
//
//   2/3 Title - Artist  [########--------] 0:01.3 / 3:00.0  vol 80 (muted)  paused
//
// A line one cell short of the terminal's width never wraps, so redrawing it
// in place with a carriage return never scrolls. When the width runs short,
// parts go in this order: the bar, the name, the place in the list, the
// play state, the volume; the times stay (cut only below their own width).
#include <cstdint>
#include <string>

namespace Kestro::Play {

struct StatusState {
    enum class Mode { Playing, Paused, Ended, DeviceLost };

    int64_t position = 0;   // microseconds into the file
    int64_t duration = -1;  // microseconds; negative when unknown
    int volume = 100;
    bool muted = false;
    Mode mode = Mode::Playing;
    int place = 1;     // 1-based place of the file in the list
    int listSize = 1;  // the place shows only for lists of two or more
    std::string name;  // title and artist, or the file's name; may be empty
};

// The line for a terminal `columns` wide: at most columns - 1 cells.
std::string FormatStatus(const StatusState& state, int columns);

}  // namespace Kestro::Play
