/*
 * Cuts a stream of bytes into key presses and maps them to commands. Feed appends to the pending
 * bytes and TakeOne removes one key at a time from their front, until nothing is left or only the
 * start of a sequence is. Each time TakeOne returns true it has shortened the buffer, which is
 * what ends Feed's loop.
 */
#include "terminal/KeyDecoder.h"

#include <optional>

namespace Kestro::Play {
namespace {

constexpr char kEsc = '\033';
// Longer than any key's sequence: bytes past it are noise, not a key.
constexpr size_t kLongestSequence = 16;

std::optional<Command> OfChar(char c) {
    switch (c) {
        case ' ':
        case 'p':
        case 'P':
            return Command::TogglePause;
        case '0':
            return Command::VolumeUp;
        case '9':
            return Command::VolumeDown;
        case 'm':
        case 'M':
            return Command::ToggleMute;
        case '>':
        case '\r':
        case '\n':
            return Command::Next;
        case '<':
            return Command::Previous;
        case 'q':
        case 'Q':
            return Command::Quit;
        default:
            return std::nullopt;
    }
}

// The final byte (and parameters) of ESC [ ... or ESC O ...
std::optional<Command> OfSequence(const std::string& params, char final) {
    // An arrow with a modifier, such as ESC [ 1 ; 5 C, has the parameters "1;5" and matches
    // nothing here, so it is dropped whole.
    if (params.empty() || params == "1") {
        switch (final) {
            case 'A':
                return Command::VolumeUp;
            case 'B':
                return Command::VolumeDown;
            case 'C':
                return Command::SeekForward;
            case 'D':
                return Command::SeekBack;
            default:
                return std::nullopt;
        }
    }
    if (final == '~' && params == "5") return Command::SeekForwardFar;
    if (final == '~' && params == "6") return Command::SeekBackFar;
    return std::nullopt;
}

bool IsCsiParameter(char c) { return c >= 0x20 && c <= 0x3F; }  // parameter and intermediate bytes
bool IsCsiFinal(char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

std::vector<Command> KeyDecoder::Feed(const char* bytes, size_t count) {
    pending.append(bytes, count);
    std::vector<Command> out;
    while (!pending.empty() && TakeOne(out)) {
    }
    return out;
}

bool KeyDecoder::TakeOne(std::vector<Command>& out) {
    if (pending[0] != kEsc) {
        if (const auto c = OfChar(pending[0])) out.push_back(*c);
        pending.erase(0, 1);
        return true;
    }
    if (pending.size() < 2) return false;
    const char kind = pending[1];
    if (kind == kEsc) {  // ESC ESC: the first was a lone Escape
        out.push_back(Command::Quit);
        pending.erase(0, 1);
        return true;
    }
    if (kind != '[' && kind != 'O') {  // Alt + a key: no command
        pending.erase(0, 2);
        return true;
    }
    // For ESC [ 5 ~ the scan stops at 3: the parameters are "5", the final byte is '~', and 4
    // bytes are consumed.
    size_t at = 2;
    while (at < pending.size() && IsCsiParameter(pending[at])) ++at;
    // Checked before waiting for more, so a run of parameter bytes without an end cannot make the
    // buffer grow for ever.
    if (at > kLongestSequence) {
        pending.erase(0, at);
        return true;
    }
    if (at >= pending.size()) return false;
    if (IsCsiFinal(pending[at])) {
        if (const auto c = OfSequence(pending.substr(2, at - 2), pending[at])) out.push_back(*c);
        pending.erase(0, at + 1);
    } else {
        // The byte that broke the sequence stays: if it is an ESC, it starts the next key.
        pending.erase(0, at);  // not a sequence after all: drop what was read of it
    }
    return true;
}

std::vector<Command> KeyDecoder::Expire() {
    std::vector<Command> out;
    // Only an ESC by itself quits; ESC [ without its end is discarded, so that it cannot join up
    // with the next key.
    if (pending == std::string(1, kEsc)) out.push_back(Command::Quit);
    pending.clear();
    return out;
}

}  // namespace Kestro::Play
