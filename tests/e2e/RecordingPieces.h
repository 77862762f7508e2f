#pragma once
// Reads a recording in which the played file may break off and go on
// elsewhere (a sound server that died and came back): the pieces of the file
// it holds, in recording order, and what was lost or repeated between them.
// Pure functions, no I/O.
//
// As for CheckRecording, the file must hold no all-zero sample frame
// (MakeUniquePattern), so zero frames are silence and any other run of frames
// is located in the file by its first bytes.
//
// Example, 4-byte frames, file F = f0 .. f9, recording R:
//   R = 0 f0 f1 f2 f3 | f6 f7 f8 f9 0   -> pieces [0,4) and [6,10):
//                                           frames 4..5 lost at the break
//   R = f0 f1 f2 f3 0 0 f2 f3 f4 .. f9   -> pieces [0,4) and [2,10):
//                                           frames 2..3 repeated
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/RecordingCheck.h"

namespace Kestro::Testing {

struct RecordedPiece {
    size_t recordingOffset;  // where the piece starts in the recording
    size_t fileOffset;       // the file byte it starts with
    size_t bytes;
    size_t FileEnd() const { return fileOffset + bytes; }
};

struct RecordingBreaks {
    std::vector<RecordedPiece> pieces;
    size_t fileBytes = 0;
    size_t lostBefore = 0;   // file bytes before the first piece
    size_t lostAfter = 0;    // file bytes after the last piece
    size_t lostBetween = 0;  // file bytes skipped between pieces, all breaks together
    size_t repeated = 0;     // file bytes played twice, all breaks together
    size_t worstLoss = 0;    // the largest skip at one break
    size_t worstRepeat = 0;  // the largest repeat at one break
    size_t breaks = 0;       // joins of two pieces that do not continue each other
    std::string fault;       // foreign data, or a piece that goes back further than it repeats

    // Every file byte in some piece, in file order (repeats aside).
    bool Complete() const {
        return fault.empty() && !pieces.empty() && lostBefore == 0 && lostAfter == 0 && lostBetween == 0;
    }
};

namespace detail {

inline size_t ZeroFramesAt(const std::vector<uint8_t>& rec, size_t p, size_t frameBytes) {
    size_t q = p;
    while (q + frameBytes <= rec.size() && IsZero(rec.data() + q, frameBytes)) q += frameBytes;
    return q - p;
}

inline size_t SoundFramesAt(const std::vector<uint8_t>& rec, size_t p, size_t frameBytes) {
    size_t q = p;
    while (q + frameBytes <= rec.size() && !IsZero(rec.data() + q, frameBytes)) q += frameBytes;
    return q - p;
}

}  // namespace detail

// Splits the recording into silence and pieces of the file. A piece ends
// where the recording stops following the file: at silence, or where the
// next frame is not the file's next frame (the next piece starts there).
// Runs of sound shorter than `minProbeBytes` cannot be located reliably and
// are reported as a fault.
inline RecordingBreaks FollowPieces(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& file,
                                    size_t frameBytes, size_t probeBytes = 256, size_t minProbeBytes = 64) {
    RecordingBreaks r;
    r.fileBytes = file.size();
    if (file.empty() || frameBytes == 0) {
        r.fault = "nothing to look for";
        return r;
    }
    size_t p = 0;
    while (p + frameBytes <= rec.size()) {
        p += detail::ZeroFramesAt(rec, p, frameBytes);
        const size_t sound = detail::SoundFramesAt(rec, p, frameBytes);
        if (sound == 0) break;
        const size_t probe = std::min({probeBytes, sound, file.size()});
        const long long at = probe < minProbeBytes ? -1
                                                   : detail::FindBytes(file.data(), file.size(),
                                                                       rec.data() + p, probe, 0, frameBytes);
        if (at < 0) {
            std::ostringstream out;
            out << sound / frameBytes << " frames of sound at recording byte " << p
                << " that are not in the file";
            r.fault = out.str();
            break;
        }
        RecordedPiece piece{p, static_cast<size_t>(at), 0};
        while (piece.FileEnd() + frameBytes <= file.size() && p + piece.bytes + frameBytes <= rec.size() &&
               std::memcmp(rec.data() + p + piece.bytes, file.data() + piece.FileEnd(), frameBytes) == 0)
            piece.bytes += frameBytes;
        r.pieces.push_back(piece);
        p += piece.bytes;
    }
    if (r.pieces.empty()) {
        r.fault = "no sound of the file in the recording";
        r.lostBefore = file.size();
        return r;
    }
    r.lostBefore = r.pieces.front().fileOffset;
    size_t reached = r.pieces.front().FileEnd();
    for (size_t i = 1; i < r.pieces.size(); ++i) {
        const RecordedPiece& next = r.pieces[i];
        if (next.fileOffset == r.pieces[i - 1].FileEnd()) {  // silence between: nothing lost
            reached = std::max(reached, next.FileEnd());
            continue;
        }
        ++r.breaks;
        if (next.fileOffset > reached) {
            const size_t loss = next.fileOffset - reached;
            r.lostBetween += loss;
            r.worstLoss = std::max(r.worstLoss, loss);
        } else {
            const size_t repeat = std::min(reached, next.FileEnd()) - next.fileOffset;
            r.repeated += repeat;
            r.worstRepeat = std::max(r.worstRepeat, repeat);
        }
        reached = std::max(reached, next.FileEnd());
    }
    r.lostAfter = file.size() - reached;
    return r;
}

// One paragraph for a failure message, in milliseconds of the stream.
inline std::string Describe(const RecordingBreaks& r, size_t frameBytes, size_t bytesPerSecond) {
    std::ostringstream out;
    auto ms = [&](size_t bytes) {
        return static_cast<double>(bytes) * 1000.0 / static_cast<double>(bytesPerSecond);
    };
    out << r.pieces.size() << " piece(s) of the file (" << r.fileBytes / frameBytes << " frames):";
    for (const RecordedPiece& p : r.pieces)
        out << " [frames " << p.fileOffset / frameBytes << ".." << p.FileEnd() / frameBytes << " at "
            << ms(p.recordingOffset) << " ms]";
    out << "; " << r.breaks << " break(s); lost " << ms(r.lostBefore) << " ms before, " << ms(r.lostBetween)
        << " ms between (worst " << ms(r.worstLoss) << " ms), " << ms(r.lostAfter) << " ms after; repeated "
        << ms(r.repeated) << " ms (worst " << ms(r.worstRepeat) << " ms)";
    if (!r.fault.empty()) out << "; " << r.fault;
    return out.str();
}

}  // namespace Kestro::Testing
