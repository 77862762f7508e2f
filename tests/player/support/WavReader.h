/*
 * Decodes a file's bytes into a WavFile in one pass, stepping from chunk header to chunk header
 * and picking out the fmt, fact and data chunks. Callers should test valid first: when it is
 * false, problem says why, and fields read before the stop keep their values.
 */
#pragma once
// Reads a RIFF/WAVE file chunk by chunk, keeping every header field, so
// tests can check what a writer put there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/DiskRecording.h"

namespace Kestro::Testing {

struct WavFile {
    bool valid = false;
    std::string problem;
    uint16_t formatTag = 0;  // the fmt chunk's tag
    // Stays 0, like validBits and channelMask, unless the tag is 0xFFFE and the fmt chunk has at
    // least 40 bytes.
    uint16_t subFormat = 0;  // WAVE_FORMAT_EXTENSIBLE: the tag inside the GUID
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    uint32_t riffSize = 0;
    size_t fileSize = 0;
    bool hasFact = false;
    uint32_t factFrames = 0;
    std::vector<uint8_t> data;
};

// Parses a RIFF/WAVE file chunk by chunk.
inline WavFile ReadWav(const std::string& path) {
    WavFile w;
    const std::vector<uint8_t> b = ReadFile(path);
    w.fileSize = b.size();
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (uint32_t{u16(at + 2)} << 16)); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        w.problem = "no RIFF/WAVE header";
        return w;
    }
    // Kept as stored and not checked against fileSize.
    w.riffSize = u32(4);
    bool haveFmt = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        // Returning here leaves valid false even if a good fmt chunk came earlier.
        if (body + size > b.size()) {
            w.problem = "chunk " + id + " runs past the end of the file";
            return w;
        }
        if (id == "fmt ") {
            haveFmt = size >= 16;
            w.formatTag = u16(body);
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            w.byteRate = u32(body + 8);
            w.blockAlign = u16(body + 12);
            w.bits = u16(body + 14);
            // The GUID fills bytes 24 to 39 of the chunk, hence the 40.
            if (w.formatTag == 0xFFFE && size >= 40) {
                w.validBits = u16(body + 18);
                w.channelMask = u32(body + 20);
                w.subFormat = u16(body + 24);
            }
        } else if (id == "fact" && size >= 4) {
            w.hasFact = true;
            w.factFrames = u32(body);
        } else if (id == "data") {
            w.data.assign(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(body + size));
        }
        // Chunks are padded to an even length that size leaves out: a 5-byte body at 20 puts the
        // next header at 26.
        at = body + size + (size & 1);
    }
    // A missing data chunk is no problem: valid is true and data is empty.
    if (!haveFmt) w.problem = "no fmt chunk";
    w.valid = haveFmt;
    return w;
}

}  // namespace Kestro::Testing
