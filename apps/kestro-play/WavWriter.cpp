/*
 * Streams PCM samples into a WAV file through a one-mebibyte buffer. The constructor opens the
 * destination and queues a provisional header, Write appends behind it and flushes whenever the
 * buffer fills, and Finish writes the rest, then the header again with the real size. Finish comes
 * last and once; until it has succeeded, the destructor deletes the temporary file.
 */
#include "WavWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Decoder.h"
#include "WavHeader.h"

namespace Kestro::Play {
namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;

// The file a write to `path` would change: a symbolic link's target.
std::string ResolvedPath(const std::string& path) {
    // Finish renames onto this path: given the link itself, the rename would replace the link and
    // leave its target unchanged.
    char resolved[PATH_MAX];
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

// "/a.wav" gives "/", "a.wav" gives "." and "x/a.wav" gives "x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets, or the existing target's.
mode_t ModeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // umask reports the mask only by setting one, so it is put back at once; 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

WavWriter::WavWriter(const std::string& t, const PcmFormat& f, uint64_t mask, uint64_t above)
    : target(t), format(f), channelMask(mask), rf64Above(above) {
    buffer.reserve(kBufferBytes);
    if (target == "-") {
        fd = STDOUT_FILENO;
        const int flags = ::fcntl(fd, F_GETFL);
        headerAt = ::lseek(fd, 0, SEEK_CUR);
        // lseek fails on a pipe. In append mode Linux's pwrite writes at the end whatever the
        // offset, so the header could not be replaced.
        rewritable = headerAt >= 0 && flags >= 0 && (flags & O_APPEND) == 0;
    } else {
        finalPath = ResolvedPath(target);
        std::string templ = FolderOf(finalPath) + "/." + NameOf(finalPath) + ".kestro-XXXXXX";
        fd = ::mkstemp(templ.data());
        if (fd < 0) Fail("");
        ownFd = true;
        temporary = templ;
        ::fchmod(fd, ModeFor(finalPath));
        rewritable = true;
    }
    // Room for ds64 wherever the header can be rewritten at the end.
    const std::vector<uint8_t> header =
        WavHeader(format, channelMask, std::nullopt, rewritable ? WavLayout::RiffWithRoom : WavLayout::Riff);
    buffer.insert(buffer.end(), header.begin(), header.end());
}

WavWriter::~WavWriter() {
    if (ownFd) ::close(fd);
    if (!finished && !temporary.empty()) ::unlink(temporary.c_str());
}

void WavWriter::Fail(const std::string& what) const {
    throw PlayError("cannot write " + (target == "-" ? std::string("standard output") : target) + ": " +
                    (what.empty() ? std::strerror(errno) : what));
}

void WavWriter::Write(const uint8_t* bytes, size_t count) {
    dataBytes += count;
    while (count > 0) {
        // Not zero here, since a full buffer is flushed before the next pass.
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
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void WavWriter::Finish() {
    // The pad byte stays out of dataBytes: 5 sample bytes get one zero after them, and the header
    // still says 5.
    if (dataBytes & 1) buffer.push_back(0);  // chunks are padded to even sizes
    Flush();
    if (rewritable) {
        const std::vector<uint8_t> header =
            WavHeader(format, channelMask, dataBytes,
                      dataBytes > rf64Above ? WavLayout::Rf64 : WavLayout::RiffWithRoom);
        // The new header must be as long as the one first queued, or it would overwrite samples.
        if (::pwrite(fd, header.data(), header.size(), headerAt) != static_cast<ssize_t>(header.size()))
            Fail("");
    }
    if (ownFd) {
        const int closed = ::close(fd);
        // Cleared before the check, so the destructor does not close the descriptor again when
        // Fail throws.
        ownFd = false;
        if (closed != 0) Fail("");
        if (::rename(temporary.c_str(), finalPath.c_str()) != 0) Fail("");
    }
    finished = true;
}

}  // namespace Kestro::Play
