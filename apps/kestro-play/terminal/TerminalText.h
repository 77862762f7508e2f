#pragma once
// Text from files (tags, names) made safe to print on a terminal, and its
// width in terminal cells. Pure functions, safe on any thread.
//
// Tags are UTF-8 by FFmpeg's convention, but a file may carry anything:
// control characters would move the cursor or change colours, so they become
// spaces, and bytes that are not UTF-8 become '?'. Widths follow the usual
// terminal rules closely enough for a status line: combining marks take no
// cell, East Asian wide characters and emoji take two, everything else one.
#include <string>

namespace Kestro::Play {

std::string SanitizeForTerminal(const std::string& text);

// Cells that sanitized `text` takes.
int DisplayWidth(const std::string& text);

// Sanitized `text` cut to at most `cells` cells, ending in "..." when it was
// cut (no room for the dots: just cut). Never splits a character.
std::string FitToWidth(const std::string& text, int cells);

}  // namespace Kestro::Play
