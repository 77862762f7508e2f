#pragma once
// Where --out writes, opened for writing. Main thread only.
//
// A regular file, or a name that does not exist yet, is written under a
// temporary name in its own folder and takes the name only once whole (see
// WavWriter). Anything else is written in place, as a stream, and never
// replaced or chmodded: a character or block device (/dev/null), a named
// pipe, a socket (connected to), and standard output under any name that
// leads to it (/dev/stdout, /proc/self/fd/1). A folder and a terminal are
// refused.
//
//   "out.wav" (missing or a file)  -> temporary ".out.wav.kestro-XXXXXX", renamed by Commit()
//   "link.wav" -> "real.wav"       -> the same, beside real.wav; the link stays
//   "/dev/null", "fifo", "sock"    -> written in place, sizes unknown
//   "/dev/stdout" (a pipe or file) -> standard output, as "-"
#include <cstdint>
#include <string>

namespace Kestro::Play {

class OutputTarget {
public:
    // `target`: a path, or "-" for standard output. Throws PlayError with
    // the reason when it cannot be written.
    explicit OutputTarget(const std::string& target);
    // Without Commit(): a temporary file goes; the target is as it was.
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    int Fd() const { return fd; }
    // The header can be rewritten at HeaderAt() once the sizes are known.
    bool Rewritable() const { return rewritable; }
    int64_t HeaderAt() const { return headerAt; }
    // The temporary file's path; empty when the target is written in place.
    const std::string& TemporaryPath() const { return temporary; }
    // Closes what was opened and puts a temporary file in place. Throws PlayError.
    void Commit();

private:
    void OpenStandardOutput();
    void OpenInPlace(const std::string& path, bool socket);
    void OpenTemporary(const std::string& finalPath);
    [[noreturn]] void Fail(const std::string& what) const;

    std::string target;
    std::string finalPath;  // where a temporary file goes
    std::string temporary;
    int fd = -1;
    bool ownFd = false;
    bool rewritable = false;
    int64_t headerAt = 0;
    bool committed = false;
};

}  // namespace Kestro::Play
