#pragma once
// Reads a recording of the sound server's output against the file that was
// played: where the file starts, where silence was inserted, and the first
// place where the recording stops following the file. Pure functions, no I/O.
//
// The played data must have no all-zero sample frame (MakeUniquePattern
// guarantees it), so a zero frame in the recording is always inserted silence.
//
// Example, 4-byte frames, file F = f0 f1 f2 f3, recording R:
//   R = 0 0 f0 f1 0 0 0 f2 f3 0   -> start at frame 2, one gap of 3 frames
//                                    before file frame 2, complete
//   R = 0 f0 f1 0 0 0             -> heard 2 of 4 frames: cut short
//   R = 0 f0 f1 f0 f1 f2 f3       -> repeat: file frames 0..1 played twice
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace Kestro::Testing {

struct SilenceGap {
    size_t fileOffset;       // bytes of the file heard before the gap
    size_t recordingOffset;  // where the gap starts in the recording
    size_t bytes;            // length of the gap
};

struct RecordingCheck {
    bool found = false;        // the file's first bytes appear in the recording
    size_t start = 0;          // offset of the file's first byte in the recording
    size_t heardBytes = 0;     // bytes of the file heard in order before the recording stopped following it
    size_t fileBytes = 0;
    size_t recordingBytes = 0;
    size_t endOffset = 0;      // offset in the recording just past the last byte matched
    std::vector<SilenceGap> gaps;
    std::string fault;         // empty when the recording holds nothing but the file and silence

    bool Complete() const { return found && heardBytes == fileBytes; }
    bool Clean() const { return Complete() && fault.empty(); }
};

namespace detail {

inline long long FindBytes(const uint8_t* hay, size_t hayLen, const uint8_t* needle, size_t needleLen, size_t from,
                           size_t step) {
    if (needleLen == 0 || needleLen > hayLen) return -1;
    for (size_t i = from; i + needleLen <= hayLen; i += step)
        if (hay[i] == needle[0] && std::memcmp(hay + i, needle, needleLen) == 0) return static_cast<long long>(i);
    return -1;
}

inline bool IsZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace detail

// What the recording shows at `pos` when it should hold the file's byte
// `fileAt`: a repeat, a loss or foreign data.
inline std::string ClassifyDivergence(const std::vector<uint8_t>& rec, size_t pos, const std::vector<uint8_t>& file,
                                      size_t fileAt, size_t frameBytes, size_t probeBytes) {
    std::ostringstream out;
    const size_t probe = std::min(probeBytes, rec.size() - pos);
    const long long j = detail::FindBytes(file.data(), file.size(), rec.data() + pos, probe, 0, frameBytes);
    out << "at recording byte " << pos << " (file frame " << fileAt / frameBytes << " expected): ";
    if (j < 0) {
        out << "data that is not in the file";
    } else if (static_cast<size_t>(j) < fileAt) {
        out << "repeat: file frames " << j / frameBytes << ".." << fileAt / frameBytes - 1 << " play again";
    } else {
        out << "loss: file frames " << fileAt / frameBytes << ".." << j / frameBytes - 1 << " never play";
    }
    return out.str();
}

// Follows the file through the recording. Silence (zero frames) may appear
// anywhere; anything else must be the file's next bytes.
inline RecordingCheck CheckRecording(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& file,
                                     size_t frameBytes, size_t probeBytes = 256) {
    RecordingCheck r;
    r.fileBytes = file.size();
    r.recordingBytes = rec.size();
    if (file.empty() || frameBytes == 0) {
        r.fault = "nothing to look for";
        return r;
    }
    const size_t probe = std::min(probeBytes, file.size());
    const long long first = detail::FindBytes(rec.data(), rec.size(), file.data(), probe, 0, 1);
    if (first < 0) {
        const size_t nz = std::find_if(rec.begin(), rec.end(), [](uint8_t b) { return b != 0; }) - rec.begin();
        std::ostringstream out;
        out << "the file's first " << probe / frameBytes << " frames are not in the recording (" << rec.size()
            << " bytes, ";
        if (nz == rec.size()) out << "all silence)";
        else out << "first sound at byte " << nz << ")";
        r.fault = out.str();
        return r;
    }
    r.found = true;
    r.start = static_cast<size_t>(first);
    if (!detail::IsZero(rec.data(), r.start)) {
        const size_t nz = std::find_if(rec.begin(), rec.begin() + r.start, [](uint8_t b) { return b != 0; }) -
                          rec.begin();
        r.fault = "sound before the file starts, at recording byte " + std::to_string(nz);
    }

    size_t i = 0;        // file offset
    size_t p = r.start;  // recording offset
    while (i < file.size()) {
        while (i < file.size() && p + frameBytes <= rec.size() &&
               std::memcmp(rec.data() + p, file.data() + i, frameBytes) == 0) {
            i += frameBytes;
            p += frameBytes;
        }
        if (i >= file.size() || p + frameBytes > rec.size()) break;
        if (detail::IsZero(rec.data() + p, frameBytes)) {
            size_t q = p;
            while (q + frameBytes <= rec.size() && detail::IsZero(rec.data() + q, frameBytes)) q += frameBytes;
            if (q + frameBytes > rec.size()) break;  // silence to the end: cut short
            const size_t want = std::min(probe, file.size() - i);
            if (q + want <= rec.size() && std::memcmp(rec.data() + q, file.data() + i, want) == 0) {
                r.gaps.push_back({i, p, q - p});
                p = q;
                continue;
            }
            if (r.fault.empty()) r.fault = "after silence " + ClassifyDivergence(rec, q, file, i, frameBytes, probe);
            break;
        }
        if (r.fault.empty()) r.fault = ClassifyDivergence(rec, p, file, i, frameBytes, probe);
        break;
    }
    r.heardBytes = i;
    r.endOffset = p;
    if (r.Complete() && r.fault.empty() && !detail::IsZero(rec.data() + p, rec.size() - p)) {
        size_t nz = p;
        while (nz < rec.size() && rec[nz] == 0) ++nz;
        nz -= nz % frameBytes;
        r.fault = "sound after the file's end: " + ClassifyDivergence(rec, nz, file, file.size(), frameBytes, probe);
    }
    return r;
}

// One paragraph for a failure message.
inline std::string Describe(const RecordingCheck& r, size_t frameBytes, size_t bytesPerSecond) {
    std::ostringstream out;
    auto ms = [&](size_t bytes) { return static_cast<double>(bytes) * 1000.0 / static_cast<double>(bytesPerSecond); };
    out << "recording " << r.recordingBytes << " bytes (" << ms(r.recordingBytes) << " ms), file " << r.fileBytes
        << " bytes (" << r.fileBytes / frameBytes << " frames)";
    if (r.found) {
        out << "; file starts at recording byte " << r.start << " (" << ms(r.start) << " ms)";
        out << "; heard " << r.heardBytes / frameBytes << " of " << r.fileBytes / frameBytes << " frames";
        if (!r.Complete() && r.fault.empty())
            out << " (the last " << ms(r.fileBytes - r.heardBytes) << " ms missing; the recording goes on "
                << ms(r.recordingBytes - r.endOffset) << " ms after the last frame heard)";
        out << "; " << r.gaps.size() << " silence gap(s)";
        for (const SilenceGap& g : r.gaps)
            out << " [" << ms(g.bytes) << " ms before file frame " << g.fileOffset / frameBytes << "]";
    }
    if (!r.fault.empty()) out << "; " << r.fault;
    return out.str();
}

}  // namespace Kestro::Testing
