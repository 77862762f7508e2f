#pragma once
// The player's lines on a terminal: a few lines about each file as it
// starts, then the status line, redrawn in place and fitted to the
// terminal's width at every redraw. Draws only while the process is in the
// foreground, so a player sent to the background leaves the shell's screen
// and cursor alone. Main thread only.
#include <string>

#include "playlist/TrackInfo.h"
#include "terminal/StatusLine.h"

namespace Kestro::Play {

class StatusView {
public:
    // `keysHint`: the keys work (standard input is the terminal).
    explicit StatusView(bool keysHint) : keysHint(keysHint) {}
    ~StatusView() { Finish(); }
    StatusView(const StatusView&) = delete;
    StatusView& operator=(const StatusView&) = delete;

    // The file that plays from now on.
    void ShowTrack(const TrackInfo& info, int place, int listSize);
    void Update(const StatusState& state);
    // A line above the status line (a file that was skipped, ...).
    void Message(const std::string& line);
    // Leaves the last status line on the screen and shows the cursor.
    void Finish();

private:
    void ClearLine();
    void PrintFitted(const std::string& line);

    const bool keysHint;
    bool hintShown = false;
    bool lineDrawn = false;
    StatusState last;
    bool haveLast = false;
};

}  // namespace Kestro::Play
