#pragma once
// Writes a WAV file as its samples come, so memory stays flat however long
// the stream. Main thread, or one thread at a time.
//
// A file is written under a temporary name in the target's own folder and
// takes the target's name only when Finish() succeeds: a render that fails
// or is interrupted leaves whatever had that name before, untouched, and no
// half-written file under it. Standard output ("-"), a device, a pipe or a
// socket is written in place (see OutputTarget); when it cannot be
// rewritten, the header says "length unknown".
// A file whose samples pass what 32-bit sizes describe becomes RF64, its
// header rewritten in place (the room for that is kept from the start).
#include <cstdint>
#include <string>
#include <vector>

#include "decode/PcmFrame.h"
#include "output/OutputTarget.h"
#include "output/WavHeader.h"

namespace Kestro::Play {

class WavWriter {
public:
    // Throws PlayError when `target` cannot be written. Past `rf64Above`
    // sample bytes the file is written as RF64 (lower only in tests).
    WavWriter(const std::string& target, const PcmFormat& format, uint64_t channelMask,
              uint64_t rf64Above = kMaxWavDataBytes);
    // Without Finish(): the temporary file goes.
    ~WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends samples. Throws PlayError on a write error.
    void Write(const uint8_t* bytes, size_t count);
    // Completes the header and puts the file in place. Throws PlayError.
    void Finish();

    // The temporary file's path (empty when the target is written in place).
    const std::string& TemporaryPath() const { return out.TemporaryPath(); }

private:
    void Flush();
    void WriteAll(const uint8_t* bytes, size_t count);
    [[noreturn]] void Fail(const std::string& what) const;

    std::string target;
    OutputTarget out;
    PcmFormat format;
    uint64_t channelMask;
    uint64_t rf64Above;
    uint64_t dataBytes = 0;
    std::vector<uint8_t> buffer;
};

}  // namespace Kestro::Play
