/*
 * Walks strings character by character through DecodeAt, which turns the bytes at one position
 * into a code point and a length. That length is at least 1 whatever the bytes hold, so each loop
 * over a string moves forward and ends. FitToWidth cleans the text first, measures the clean copy
 * and walks it again only if it must be cut.
 */
#include "terminal/TerminalText.h"

#include <cstdint>

namespace Kestro::Play {
namespace {

// One decoded character: its code point (or -1 for a byte that is not
// UTF-8) and its length in bytes.
struct Char {
    int32_t code;
    size_t length;
};

// `at` must be below s.size(). The lead byte gives the length and the top bits, and each following
// byte adds six: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9.
Char DecodeAt(const std::string& s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t b = byte(at);
    if (b < 0x80) return {b, 1};
    size_t length = 0;
    int32_t code = 0;
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        code = b & 0x07;
    } else {
        return {-1, 1};
    }
    // Keeps the loop below from reading past the end. The bytes of a cut-off character then fail
    // one by one: a final E2 82 gives two bad bytes.
    if (at + length > s.size()) return {-1, 1};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {-1, 1};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const int32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {-1, 1};
    return {code, length};
}

bool IsControl(int32_t code) { return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0); }

int CellsOf(int32_t code) {
    struct Range {
        int32_t from, to;
    };
    static const Range kZero[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                  {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
                                  {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                  {0xFE20, 0xFE2F}};
    static const Range kWide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const Range& r : kZero)
        if (code >= r.from && code <= r.to) return 0;
    for (const Range& r : kWide)
        if (code >= r.from && code <= r.to) return 2;
    return 1;
}

}  // namespace

std::string SanitizeForTerminal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Char c = DecodeAt(text, at);
        if (c.code < 0)
            out.push_back('?');
        else if (IsControl(c.code))
            out.push_back(' ');
        else
            out.append(text, at, c.length);
        at += c.length;
    }
    return out;
}

int DisplayWidth(const std::string& text) {
    int cells = 0;
    for (size_t at = 0; at < text.size();) {
        const Char c = DecodeAt(text, at);
        // Bad bytes and control characters count one cell, like the '?' or space that replaces
        // them, so sanitizing does not change the width.
        cells += c.code < 0 ? 1 : CellsOf(c.code);
        at += c.length;
    }
    return cells;
}

std::string FitToWidth(const std::string& text, int cells) {
    const std::string clean = SanitizeForTerminal(text);
    if (DisplayWidth(clean) <= cells) return clean;
    // The dots take three cells: 10 cells leave room for 7 of text, while 3 are all text.
    const int room = cells >= 4 ? cells - 3 : cells;
    std::string out;
    int used = 0;
    for (size_t at = 0; at < clean.size();) {
        const Char c = DecodeAt(clean, at);
        const int w = CellsOf(c.code);
        // A wide character that would cross the edge is left out, so the result may be a cell
        // short. A combining mark takes no cell and still follows its letter when the room is used
        // up.
        if (used + w > room) break;
        out.append(clean, at, c.length);
        used += w;
        at += c.length;
    }
    if (cells >= 4) out += "...";
    return out;
}

}  // namespace Kestro::Play
