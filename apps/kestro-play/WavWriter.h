#pragma once
// Writes a WAV file as its samples come, so memory stays flat however long
// the stream. Main thread, or one thread at a time.
//
// A file is written under a temporary name in the target's own folder and
// takes the target's name only when Finish() succeeds: a render that fails
// or is interrupted leaves whatever had that name before, untouched, and no
// half-written file under it. Standard output ("-") is written directly;
// when it cannot be rewritten (a pipe), the header says "length unknown".
// A file whose samples pass what 32-bit sizes describe becomes RF64, its
// header rewritten in place (the room for that is kept from the start).
#include <cstdint>
#include <string>
#include <vector>

#include "PcmFrame.h"
#include "WavHeader.h"

namespace Kestro::Play {

class WavWriter {
public:
    // Throws PlayError when `target` cannot be written. Past `rf64Above`
    // sample bytes the file is written as RF64 (lower only in tests).
    WavWriter(const std::string& target, const PcmFormat& format, uint64_t channelMask,
              uint64_t rf64Above = kMaxWavDataBytes);
    // Without Finish(): the temporary file goes.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends samples. Throws PlayError on a write error.
    void Write(const uint8_t* bytes, size_t count);
    // Completes the header and puts the file in place. Throws PlayError.
    void Finish();

    // The temporary file's path (empty for standard output).
    const std::string& TemporaryPath() const { return temporary; }
    uint64_t DataBytes() const { return dataBytes; }

private:
    void Flush();
    void WriteAll(const uint8_t* bytes, size_t count);
    [[noreturn]] void Fail(const std::string& what) const;

    std::string target;
    std::string finalPath;  // where the file goes: the target, or what its link points at
    std::string temporary;
    int fd = -1;
    bool ownFd = false;
    bool rewritable = false;  // the header can be rewritten at headerAt
    int64_t headerAt = 0;
    PcmFormat format;
    uint64_t channelMask;
    uint64_t rf64Above;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;
    bool finished = false;
};

}  // namespace Kestro::Play
