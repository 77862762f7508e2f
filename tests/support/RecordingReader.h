#pragma once
// Follows a stream through a recording of the device it was played into,
// sample by sample: the pieces of the stream the recording holds, and the
// first sound that the reading does not allow. RecordingCheck.h holds the
// readings and what they tell; this is the walk behind them.
//
// The recording is read in whole samples of the stream's format, from its
// first byte. A sample of nothing but the format's silence byte is silence;
// the streams the tests play hold no such sample (their patterns make sure of
// it), so every sample of the recording is either silence or data.
//
// Example, 2-byte samples, stream S = s0 s1 s2 s3, silence z:
//   z z s0 s1 z z z s2 s3 z  -> pieces [s0 s1] at recording byte 4 and
//                               [s2 s3] at byte 14
//   z s0 s1 s0 s1 s2 s3      -> piece [s0 s1]; then s0 again: a repeat, which
//                               ends the walk unless the reading allows it
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/StreamFormat.h"

namespace Kestro::Testing {

// A stretch of the stream heard without a break.
struct HeardPiece {
    size_t recordingOffset;
    size_t streamOffset;
    size_t bytes;
    size_t StreamEnd() const { return streamOffset + bytes; }
    size_t RecordingEnd() const { return recordingOffset + bytes; }
};

// What the walk lets the recording do besides playing the stream's next byte
// or silence.
enum class Reading {
    Whole,   // nothing: every byte once and in order
    Lossy,   // skip ahead in the stream (bytes lost), never back
    Breaks,  // go on anywhere in the stream, ahead or back (a server that died and came back)
};

class RecordingReader {
public:
    RecordingReader(const StreamFormat& f, Reading r)
        : format(f), reading(r), width(std::max<size_t>(1, f.BytesPerSample())) {}

    void Read(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& stream) {
        size_t at = 0;    // recording offset
        size_t next = 0;  // stream offset
        bool inPiece = false;
        while (at < rec.size()) {
            const size_t n = std::min(width, stream.size() - std::min(next, stream.size()));
            if (n > 0 && at + n <= rec.size() && std::memcmp(rec.data() + at, stream.data() + next, n) == 0) {
                if (!inPiece) pieces.push_back({at, next, 0});
                inPiece = true;
                pieces.back().bytes += n;
                at += n;
                next += n;
                continue;
            }
            if (at + width > rec.size()) break;  // a part sample at the end is not read
            inPiece = false;
            if (Silent(rec, at)) {
                at += width;
                continue;
            }
            if (!GoOn(rec, stream, at, next)) break;
        }
    }

    std::vector<HeardPiece> pieces;  // in recording order
    std::string fault;               // the first sound the reading does not allow, described
    size_t faultAt = 0;              // its recording offset

private:
    // Bytes of the recording read at once to find them in the stream, and
    // the fewest that place sound in it surely.
    static constexpr size_t kProbeBytes = 256;
    static constexpr size_t kLeastProbeBytes = 64;

    // At `at` the recording holds sound that is not stream byte `next`: moves
    // `at` and `next` to where the walk follows the stream again, or records
    // the fault and returns false.
    bool GoOn(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& stream, size_t& at, size_t& next) {
        const std::vector<uint8_t> probe = SoundAt(rec, at);
        const long long later = Find(stream, probe, next, stream.size());
        if (reading == Reading::Lossy && later >= 0) {
            next = static_cast<size_t>(later);
            return true;
        }
        if (reading == Reading::Breaks) return GoOnAnywhere(stream, probe, at, next);
        if (reading == Reading::Lossy || !pieces.empty()) {
            SetFault(at, Classify(stream, probe, next, later));
            return false;
        }
        const long long anywhere = Find(stream, probe, 0, stream.size());
        SetFault(at, "sound before the stream starts: " +
                         (anywhere >= 0
                              ? "stream frames from " + std::to_string(Frames(static_cast<size_t>(anywhere)))
                              : std::string("sound that is not in the stream")));
        // The stream itself may still come: follow it from its first bytes.
        const std::vector<uint8_t> head(stream.begin(),
                                        stream.begin() + std::min(kProbeBytes, stream.size()));
        const long long start = Find(rec, head, at, rec.size());
        if (start < 0) return false;
        at = static_cast<size_t>(start);
        return true;
    }

    bool GoOnAnywhere(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& probe, size_t at,
                      size_t& next) {
        if (probe.size() < std::min(kLeastProbeBytes, stream.size())) {
            SetFault(at, std::to_string(Frames(probe.size())) +
                             " frames of sound, too short to place in the stream");
            return false;
        }
        const long long anywhere = Find(stream, probe, 0, stream.size());
        if (anywhere < 0) {
            SetFault(at, "sound that is not in the stream");
            return false;
        }
        next = static_cast<size_t>(anywhere);
        return true;
    }

    // What sound in place of stream byte `next` is; `later` is where it comes
    // in the stream after `next`, or -1.
    std::string Classify(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& probe, size_t next,
                         long long later) const {
        std::ostringstream out;
        if (next >= stream.size() && !stream.empty()) {
            out << "sound after the stream's end: ";
        } else {
            out << "stream frame " << Frames(next) << " expected: ";
        }
        const long long earlier = later >= 0 ? -1 : Find(stream, probe, 0, next);
        if (later >= 0) {
            out << "loss: stream frames " << Frames(next) << ".." << Frames(static_cast<size_t>(later) - 1)
                << " never play";
        } else if (earlier >= 0) {
            out << "repeat: stream frames from " << Frames(static_cast<size_t>(earlier)) << " play again";
        } else {
            out << "sound that is not in the stream";
        }
        return out.str();
    }

    void SetFault(size_t at, const std::string& what) {
        if (!fault.empty()) return;
        faultAt = at;
        fault = "at recording byte " + std::to_string(at) + ", " + what;
    }

    // The sound from `at` up to the next silent sample, at most a probe long.
    std::vector<uint8_t> SoundAt(const std::vector<uint8_t>& rec, size_t at) const {
        size_t end = at;
        while (end + width <= rec.size() && end - at < kProbeBytes && !Silent(rec, end)) end += width;
        return std::vector<uint8_t>(rec.begin() + at, rec.begin() + end);
    }

    // The first offset in [from, to) of `bytes`, on a sample boundary, where
    // `probe` starts; -1 if none.
    long long Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& probe, size_t from,
                   size_t to) const {
        from += (width - from % width) % width;
        for (size_t i = from; !probe.empty() && i < to && i + probe.size() <= bytes.size(); i += width)
            if (std::memcmp(bytes.data() + i, probe.data(), probe.size()) == 0)
                return static_cast<long long>(i);
        return -1;
    }

    bool Silent(const std::vector<uint8_t>& rec, size_t at) const {
        const uint8_t silence = format.SilenceByte();
        return std::all_of(rec.begin() + at, rec.begin() + at + width,
                           [&](uint8_t b) { return b == silence; });
    }

    size_t Frames(size_t bytes) const { return bytes / std::max<size_t>(1, format.BytesPerFrame()); }

    const StreamFormat format;
    const Reading reading;
    const size_t width;  // bytes per sample
};

}  // namespace Kestro::Testing
