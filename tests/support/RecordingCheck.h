#pragma once
// What a recording of a device's output holds of the stream played into it:
// where the stream starts, where silence came between its bytes, what was
// lost or repeated, and the first sound that is not allowed (a repeat, a
// loss, or sound that is not in the stream). Pure functions over bytes, no
// I/O; RecordingReader.h tells how the recording is read.
//
// Three readings, for what a test lets the device do:
//   Whole      - every byte of the stream once and in order, nothing but
//                silence before, between and after (a device plays silence
//                while a refill comes late, and then the late bytes).
//   Lossy      - every stretch of sound is a piece of the stream, the pieces
//                in order and none twice, but bytes may be missing between
//                them (a feeder that ended leaves the ring's rest unheard).
//   WithBreaks - every stretch of sound is a piece of the stream, from
//                anywhere in it (a sound server that died and came back):
//                what was lost and repeated at each break is measured.
//
// Example, 4-byte frames, stream F = f0 .. f9, silence z:
//   Whole:      z f0 f1 z z f2 .. f9 z    -> complete, one gap before frame 2
//   Whole:      z f0 f1 z z z             -> cut short: 2 of 10 frames heard
//   Whole:      z f0 f1 f0 f1 f2 .. f9    -> fault: a repeat from frame 0
//   WithBreaks: f0 .. f3 f6 .. f9          -> frames 4..5 lost at one break
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RecordingReader.h"
#include "tests/support/StreamFormat.h"

namespace Kestro::Testing {

// Silence in the recording between two heard pieces.
struct SilenceGap {
    size_t streamOffset;     // where the stream goes on after the gap
    size_t recordingOffset;  // where the gap starts
    size_t bytes;
};

// Where consecutive pieces do not continue each other, in stream bytes.
struct BreakSummary {
    size_t breaks = 0;       // joins of two pieces that do not continue each other
    size_t lostBefore = 0;   // stream bytes before the first piece
    size_t lostBetween = 0;  // stream bytes skipped at the breaks, together
    size_t lostAfter = 0;    // stream bytes after the furthest piece
    size_t repeated = 0;     // stream bytes played again at the breaks, together
    size_t worstLoss = 0;    // the largest skip at one break
    size_t worstRepeat = 0;  // the largest repeat at one break
};

class RecordingCheck {
public:
    static RecordingCheck Whole(const std::vector<uint8_t>& recording, const std::vector<uint8_t>& stream,
                                const StreamFormat& format) {
        return RecordingCheck(recording, stream, format, Reading::Whole);
    }
    static RecordingCheck Lossy(const std::vector<uint8_t>& recording, const std::vector<uint8_t>& stream,
                                const StreamFormat& format) {
        return RecordingCheck(recording, stream, format, Reading::Lossy);
    }
    static RecordingCheck WithBreaks(const std::vector<uint8_t>& recording,
                                     const std::vector<uint8_t>& stream, const StreamFormat& format) {
        return RecordingCheck(recording, stream, format, Reading::Breaks);
    }

    // The first sound the reading does not allow, described; empty when
    // there is none (a stream cut short is not a fault).
    const std::string& Fault() const { return fault; }
    bool Faultless() const { return fault.empty(); }
    size_t FaultAt() const { return faultAt; }  // recording offset of the fault

    const std::vector<HeardPiece>& Pieces() const { return pieces; }
    bool Found() const { return !pieces.empty(); }
    // Recording offset of the first byte heard, and just past the last.
    size_t Start() const { return pieces.empty() ? 0 : pieces.front().recordingOffset; }
    size_t End() const { return pieces.empty() ? 0 : pieces.back().RecordingEnd(); }

    // Stream bytes heard, a repeated one as often as it played.
    size_t HeardBytes() const { return HeardWithin(recordingBytes); }
    // Stream bytes heard in the recording's first `bytes` bytes.
    size_t HeardWithin(uint64_t bytes) const {
        size_t heard = 0;
        for (const HeardPiece& p : pieces) {
            if (bytes <= p.recordingOffset) break;
            heard += static_cast<size_t>(std::min<uint64_t>(p.bytes, bytes - p.recordingOffset));
        }
        return heard;
    }
    // Every byte of the stream was heard at least once.
    bool Complete() const {
        const BreakSummary s = Summary();
        return s.lostBefore + s.lostBetween + s.lostAfter == 0;
    }
    bool Clean() const { return Complete() && Faultless(); }
    // The last piece ends with the stream's last byte.
    bool EndHeard() const {
        return pieces.empty() ? streamBytes == 0 : pieces.back().StreamEnd() == streamBytes;
    }

    std::vector<SilenceGap> Gaps() const {
        std::vector<SilenceGap> gaps;
        for (size_t i = 1; i < pieces.size(); ++i) {
            const size_t from = pieces[i - 1].RecordingEnd();
            if (pieces[i].recordingOffset > from)
                gaps.push_back({pieces[i].streamOffset, from, pieces[i].recordingOffset - from});
        }
        return gaps;
    }
    size_t LongestGap() const {
        size_t longest = 0;
        for (const SilenceGap& g : Gaps()) longest = std::max(longest, g.bytes);
        return longest;
    }

    BreakSummary Summary() const {
        BreakSummary s;
        if (pieces.empty()) {
            s.lostBefore = streamBytes;
            return s;
        }
        s.lostBefore = pieces.front().streamOffset;
        size_t reached = pieces.front().StreamEnd();  // the furthest stream byte heard so far
        for (size_t i = 1; i < pieces.size(); ++i) {
            const HeardPiece& piece = pieces[i];
            if (piece.streamOffset != pieces[i - 1].StreamEnd()) {
                ++s.breaks;
                if (piece.streamOffset > reached) {
                    s.lostBetween += piece.streamOffset - reached;
                    s.worstLoss = std::max(s.worstLoss, piece.streamOffset - reached);
                } else {
                    const size_t repeat = std::min(reached, piece.StreamEnd()) - piece.streamOffset;
                    s.repeated += repeat;
                    s.worstRepeat = std::max(s.worstRepeat, repeat);
                }
            }
            reached = std::max(reached, piece.StreamEnd());
        }
        s.lostAfter = streamBytes - reached;
        return s;
    }

    // One paragraph for a failure message.
    std::string Describe() const {
        std::ostringstream out;
        out << "recording " << recordingBytes << " bytes (" << Ms(recordingBytes) << " ms), stream "
            << format.Name() << " " << streamBytes << " bytes (" << Frames(streamBytes) << " frames)";
        if (Found()) {
            out << "; starts at recording byte " << Start() << " (" << Ms(Start()) << " ms); heard "
                << Frames(HeardBytes()) << " frames in " << pieces.size() << " piece(s)";
            if (!EndHeard())
                out << "; the recording goes on " << Ms(recordingBytes - End()) << " ms after the last";
            DescribeGaps(out);
            DescribeBreaks(out);
        }
        if (!fault.empty()) out << "; " << fault;
        return out.str();
    }

private:
    RecordingCheck(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& stream, const StreamFormat& f,
                   Reading reading)
        : format(f), streamBytes(stream.size()), recordingBytes(rec.size()) {
        RecordingReader reader(f, reading);
        reader.Read(rec, stream);
        pieces = std::move(reader.pieces);
        fault = std::move(reader.fault);
        faultAt = reader.faultAt;
        if (pieces.empty() && fault.empty() && !stream.empty())
            fault =
                "the stream is not in the recording (" + std::to_string(rec.size()) + " bytes, all silence)";
    }

    void DescribeGaps(std::ostringstream& out) const {
        const std::vector<SilenceGap> gaps = Gaps();
        out << "; " << gaps.size() << " silence gap(s)";
        const size_t shown = std::min<size_t>(gaps.size(), 8);
        for (size_t i = 0; i < shown; ++i)
            out << " [" << Ms(gaps[i].bytes) << " ms before stream frame " << Frames(gaps[i].streamOffset)
                << "]";
        if (shown < gaps.size()) out << " ...";
    }

    void DescribeBreaks(std::ostringstream& out) const {
        const BreakSummary s = Summary();
        if (s.breaks + s.lostBefore + s.lostBetween + s.lostAfter == 0) return;
        out << "; " << s.breaks << " break(s); unheard " << Ms(s.lostBefore) << " ms before, "
            << Ms(s.lostBetween) << " ms between (worst " << Ms(s.worstLoss) << " ms), " << Ms(s.lostAfter)
            << " ms after";
        if (s.repeated > 0)
            out << "; repeated " << Ms(s.repeated) << " ms (worst " << Ms(s.worstRepeat) << " ms)";
    }

    size_t Frames(size_t bytes) const { return bytes / std::max<size_t>(1, format.BytesPerFrame()); }
    double Ms(size_t bytes) const {
        return static_cast<double>(bytes) * 1000.0 /
               static_cast<double>(std::max<size_t>(1, format.BytesPerSecond()));
    }

    StreamFormat format;
    size_t streamBytes = 0;
    size_t recordingBytes = 0;
    std::vector<HeardPiece> pieces;  // in recording order
    std::string fault;
    size_t faultAt = 0;
};

}  // namespace Kestro::Testing
