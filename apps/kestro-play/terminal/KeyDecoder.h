#pragma once
// Turns the bytes a terminal sends for key presses into the player's
// commands. Pure: no terminal, no clock. One thread at a time.
//
// Keys that send escape sequences (arrows, Page Up/Down) may arrive split
// over two reads; the decoder keeps an unfinished sequence for the next
// Feed. A lone ESC is the Escape key only once no more bytes have come for a
// moment: the caller says so with Expire().
#include <cstddef>
#include <string>
#include <vector>

namespace Kestro::Play {

enum class Command {
    TogglePause,     // space, p
    SeekBack,        // left: 5 s
    SeekForward,     // right
    SeekBackFar,     // Page Down: 60 s
    SeekForwardFar,  // Page Up
    VolumeUp,        // up, 0
    VolumeDown,      // down, 9
    ToggleMute,      // m
    Next,            // >, Enter
    Previous,        // <
    Quit,            // q, Esc
};

class KeyDecoder {
public:
    // The commands that `bytes` complete, in order. Keys without a command
    // (and sequences the player does not know, whole) are dropped.
    std::vector<Command> Feed(const char* bytes, size_t count);
    // An escape sequence has begun and waits for its end.
    bool Pending() const { return !pending.empty(); }
    // No more bytes came: a lone ESC is Quit, an unfinished sequence goes.
    std::vector<Command> Expire();

private:
    // Consumes one key from the front of `pending` if it is complete; false
    // when it may still grow.
    bool TakeOne(std::vector<Command>& out);

    std::string pending;
};

}  // namespace Kestro::Play
