/*
 * Prints track details, messages and the status line so that they do not run into each other.
 * lineDrawn says that the cursor stands on a status line with no newline after it: ShowTrack and
 * Message erase that line first, and Finish ends it. Update keeps the state it was given, which
 * lets Message draw the status line again below its own text.
 */
#include "terminal/StatusView.h"

#include <cstdio>

#include "decode/OutputFormat.h"
#include "terminal/Terminal.h"
#include "terminal/TerminalText.h"

namespace Kestro::Play {
namespace {

constexpr const char* kKeysHint =
    "space pause  left/right seek  PgUp/PgDn 60 s  up/down volume  m mute  < > file  q quit";

}  // namespace

void StatusView::ClearLine() {
    if (lineDrawn) std::fputs("\r\033[K", stdout);
    lineDrawn = false;
}

void StatusView::PrintFitted(const std::string& line) {
    std::printf("%s\n", FitToWidth(line, TerminalColumns() - 1).c_str());
}

void StatusView::ShowTrack(const TrackInfo& info, int place, int listSize) {
    if (!InForeground()) return;
    ClearLine();
    std::string title = "kestro-play ";
    if (listSize > 1) title += std::to_string(place) + "/" + std::to_string(listSize) + " ";
    // Without a title, DisplayName already comes from the file's name, so the name is added only
    // beside a title.
    title += info.title.empty() ? info.DisplayName() : info.DisplayName() + "  (" + info.name + ")";
    PrintFitted(title);
    if (!info.album.empty()) PrintFitted("album: " + info.album);
    std::string format = info.codecName + ", " + FormatText(info.format);
    if (info.sourceChannels > info.format.channels)
        format += " (downmixed from " + std::to_string(info.sourceChannels) + " ch)";
    else if (info.sourceChannels < info.format.channels)
        format += " (" + std::to_string(info.sourceChannels) + " ch in their places)";
    PrintFitted(format);
    if (keysHint && !hintShown) {
        PrintFitted(kKeysHint);
        hintShown = true;
    }
    std::fflush(stdout);
}

void StatusView::Update(const StatusState& state) {
    last = state;
    haveLast = true;
    if (!InForeground()) {
        HideCursor(false);
        return;
    }
    HideCursor(true);
    // Erasing after the text removes the tail of a longer earlier line without blanking the whole
    // line first.
    std::printf("\r%s\033[K", FormatStatus(state, TerminalColumns()).c_str());
    lineDrawn = true;
    std::fflush(stdout);
}

void StatusView::Message(const std::string& line) {
    if (InForeground()) ClearLine();
    // The clearing out before the line: standard error is not buffered.
    std::fflush(stdout);
    std::fprintf(stderr, "kestro-play: %s\n", line.c_str());
    std::fflush(stderr);
    if (haveLast) Update(last);
}

// May be called again, as the destructor does: once lineDrawn is false, no second newline is
// printed.
void StatusView::Finish() {
    if (lineDrawn) std::fputs("\n", stdout);
    lineDrawn = false;
    HideCursor(false);
    std::fflush(stdout);
}

}  // namespace Kestro::Play
