/*
 * Streams samples into a WAV file through a memory buffer. The constructor queues a provisional
 * header without sizes, Write adds samples behind it, and Finish flushes the rest, rewrites the
 * header where the target allows it and commits the target. Finish comes last, once, as Commit
 * closes a descriptor the target opened.
 */
#include "output/WavWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decode/Decoder.h"
#include "output/WavHeader.h"

namespace Kestro::Play {
namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

WavWriter::WavWriter(const std::string& t, const PcmFormat& f, uint64_t mask, uint64_t above)
    : target(t), out(t), format(f), channelMask(mask), rf64Above(above) {
    buffer.reserve(kBufferBytes);
    // Room for ds64 wherever the header can be rewritten at the end.
    const std::vector<uint8_t> header = WavHeader(
        format, channelMask, std::nullopt, out.Rewritable() ? WavLayout::RiffWithRoom : WavLayout::Riff);
    buffer.insert(buffer.end(), header.begin(), header.end());
}

void WavWriter::Fail(const std::string& what) const {
    throw PlayError("cannot write " + (target == "-" ? std::string("standard output") : target) + ": " +
                    (what.empty() ? std::strerror(errno) : what));
}

void WavWriter::Write(const uint8_t* bytes, size_t count) {
    // Counts sample bytes only, without header or padding, because Finish puts this number into
    // the header.
    dataBytes += count;
    while (count > 0) {
        // At least 1 here: the buffer is flushed as soon as it is full, so each pass makes
        // progress.
        const size_t room = kBufferBytes - buffer.size();
        const size_t n = count < room ? count : room;
        buffer.insert(buffer.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        if (buffer.size() == kBufferBytes) Flush();
    }
}

void WavWriter::Flush() {
    WriteAll(buffer.data(), buffer.size());
    buffer.clear();
}

void WavWriter::WriteAll(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // A pipe or socket may take only part of the bytes; the loop goes on with the remainder.
        const ssize_t n = ::write(out.Fd(), bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void WavWriter::Finish() {
    if (dataBytes & 1) buffer.push_back(0);  // chunks are padded to even sizes
    Flush();
    if (out.Rewritable()) {
        // Both layouts are as long as the provisional header, so the samples after it stay
        // untouched. pwrite leaves the file offset at the end of the data.
        const std::vector<uint8_t> header =
            WavHeader(format, channelMask, dataBytes,
                      dataBytes > rf64Above ? WavLayout::Rf64 : WavLayout::RiffWithRoom);
        if (::pwrite(out.Fd(), header.data(), header.size(), out.HeaderAt()) !=
            static_cast<ssize_t>(header.size()))
            Fail("");
    }
    out.Commit();
}

}  // namespace Kestro::Play
