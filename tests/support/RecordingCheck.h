#pragma once
// Compares a device recording with the bytes a source handed out, when the
// recording also holds silence: before Play, after the end, and wherever the
// device had to play silence because a refill came late (it then plays the
// late bytes afterwards, none skipped).
//
// Telling silence from data: the test pattern (StreamFormat.h) never holds a
// whole silent sample, but single bytes of it may equal the silence byte (an
// s16 sample 0x0100 is the bytes 00 01). Such a byte is taken as data whenever
// it is the next expected byte: if it was in fact silence, the same byte comes
// again when the data resumes, and is then taken as silence. Either reading
// yields the same bytes, so nothing lost, repeated or foreign can pass, and a
// piece that ends in such a byte right before a gap is not misread.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DiskRecording.h"
#include "tests/support/StreamFormat.h"

namespace Kestro::Testing {

struct PlaybackMatch {
    bool ok = false;
    std::string why;      // the first fault found, when !ok
    size_t played = 0;    // bytes of `expected` found in the recording
    size_t gaps = 0;      // silent stretches between played bytes (late refills); in a
                          // lossy match, the places where handed-out bytes are missing
    size_t pieces = 0;    // stretches of played bytes
};

inline std::string HexByte(uint8_t b) {
    static const char* digits = "0123456789abcdef";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Every byte of `expected` exactly once and in order, nothing else but
// silence before, between and after.
inline PlaybackMatch MatchWithSilenceGaps(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& expected,
                                          const StreamFormat& format) {
    PlaybackMatch m;
    const uint8_t silence = format.SilenceByte();
    size_t j = 0;
    bool inGap = true;
    for (size_t i = 0; i < rec.size(); ++i) {
        const uint8_t b = rec[i];
        const bool data = j < expected.size() && b == expected[j];
        if (data) {
            if (inGap) {
                ++m.pieces;
                if (j > 0) ++m.gaps;
            }
            inGap = false;
            ++j;
        } else if (b == silence) {
            inGap = true;
        } else {
            m.played = j;
            m.why = "recording byte " + std::to_string(i) + " is " + HexByte(b) + ", neither silence nor handed-out byte " +
                    std::to_string(j) + " of " + std::to_string(expected.size()) +
                    (j < expected.size() ? " (" + HexByte(expected[j]) + ")" : std::string(" (all were played already)"));
            return m;
        }
    }
    m.played = j;
    if (j < expected.size()) {
        m.why = "only " + std::to_string(j) + " of " + std::to_string(expected.size()) +
                " handed-out bytes are in the recording (" + std::to_string(rec.size()) + " bytes)";
        return m;
    }
    m.ok = true;
    return m;
}

// Lossy play: every stretch of sound in the recording is a piece of
// `expected`, the pieces in order and none played twice; bytes may be missing.
// `lastHeard` tells whether the end of `expected` was played.
inline PlaybackMatch MatchOrderedPieces(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& expected,
                                        const StreamFormat& format, bool* lastHeard = nullptr) {
    PlaybackMatch m;
    const uint8_t silence = format.SilenceByte();
    const size_t separator = 2 * format.BytesPerSample();
    size_t from = 0;
    size_t lastEnd = 0;
    size_t i = 0;
    while (i < rec.size()) {
        while (i < rec.size() && rec[i] == silence) ++i;
        if (i >= rec.size()) break;
        // The piece runs until a silent run of `separator` bytes.
        size_t end = i, run = 0;
        while (end < rec.size() && run < separator) {
            run = rec[end] == silence ? run + 1 : 0;
            ++end;
        }
        const size_t pieceEnd = end - run;
        const std::vector<uint8_t> piece(rec.begin() + i, rec.begin() + pieceEnd);
        const long long at = Find(expected, piece, from);
        if (at < 0) {
            m.played = from;
            m.why = "the " + std::to_string(piece.size()) + " sound bytes at recording offset " + std::to_string(i) +
                    " are not a piece of the handed-out bytes after offset " + std::to_string(from) +
                    (Find(expected, piece, 0) >= 0 ? " (they were played before: repeated)" : " (garbage)");
            return m;
        }
        if (m.pieces > 0 && static_cast<size_t>(at) > from) ++m.gaps;
        ++m.pieces;
        m.played += piece.size();
        from = static_cast<size_t>(at) + piece.size();
        lastEnd = from;
        i = end;
    }
    if (lastHeard) {
        // The pattern may end in silence bytes, which trimming dropped.
        *lastHeard = lastEnd + separator >= expected.size() && !expected.empty();
    }
    m.ok = true;
    return m;
}

}  // namespace Kestro::Testing
