/*
 * Opens whatever an output path names and gives one descriptor to write to. The constructor picks
 * one of three ways: the process's own standard output, a stream opened in place, or a temporary
 * file beside the final name. That choice sets `ownFd`, `temporary` and `rewritable`; Commit and
 * the destructor go by the first two. Commit comes after the last write, since it closes an owned
 * descriptor before the rename.
 */
#include "output/OutputTarget.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "decode/Decoder.h"

namespace Kestro::Play {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to `path` would change: a symbolic link's target, also
// one that does not exist yet.
std::string ResolvedPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // realpath fails when the link's target is missing, so the link is read directly. A relative
    // target counts from the link's folder: "music/link.wav" pointing to "real.wav" gives
    // "music/real.wav".
    const ssize_t n = ::readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0) return path;
    const std::string to(resolved, static_cast<size_t>(n));
    return to[0] == '/' ? to : FolderOf(path) + "/" + to;
}

// The mode a new file gets, or the existing target's.
mode_t ModeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool IsStandardOutput(const struct stat& st) {
    struct stat out {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

OutputTarget::OutputTarget(const std::string& t) : target(t) {
    struct stat st {};
    if (target == "-") {
        OpenStandardOutput();
    } else if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) Fail("");
        OpenTemporary(ResolvedPath(target));
    } else if (S_ISDIR(st.st_mode)) {
        Fail("it is a folder");
    } else if (IsStandardOutput(st)) {
        // Tested before the regular file case: standard output redirected to a file must go
        // through the open descriptor, not be replaced by a rename.
        OpenStandardOutput();
    } else if (S_ISREG(st.st_mode)) {
        OpenTemporary(ResolvedPath(target));
    } else {
        OpenInPlace(target, S_ISSOCK(st.st_mode));
    }
    if (::isatty(fd)) Fail("will not write a WAV file to a terminal");
}

OutputTarget::~OutputTarget() {
    if (ownFd) ::close(fd);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
}

// An empty `what` means errno's text, so such a call has to follow the failed system call
// directly.
void OutputTarget::Fail(const std::string& what) const {
    throw PlayError("cannot write " + (target == "-" ? std::string("standard output") : target) + ": " +
                    (what.empty() ? std::strerror(errno) : what));
}

void OutputTarget::OpenStandardOutput() {
    fd = STDOUT_FILENO;
    const int flags = ::fcntl(fd, F_GETFL);
    // The header belongs where the descriptor stands now, which is past 0 if the file already
    // holds earlier output; a pipe gives -1. O_APPEND rules out rewriting, as Linux then appends
    // even a pwrite.
    headerAt = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    // Only a file can be rewritten: a device may seek and still be a stream.
    rewritable = headerAt >= 0 && flags >= 0 && (flags & O_APPEND) == 0 && ::fstat(fd, &st) == 0 &&
                 S_ISREG(st.st_mode);
}

void OutputTarget::OpenInPlace(const std::string& path, bool socket) {
    if (socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) Fail("the socket's name is too long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) Fail("");
        ownFd = true;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Fail("");
    } else {
        // No O_TRUNC and no O_CREAT: what is there stays what it is.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) Fail("");
        ownFd = true;
    }
    rewritable = false;
}

void OutputTarget::OpenTemporary(const std::string& path) {
    finalPath = path;
    std::string templ = FolderOf(finalPath) + "/." + NameOf(finalPath) + ".kestro-XXXXXX";
    // The same folder keeps the later rename within one file system. mkstemp fills in the X's in
    // `templ` itself and creates the file with mode 0600, hence the fchmod below.
    fd = ::mkstemp(templ.data());
    if (fd < 0) Fail("");
    ownFd = true;
    temporary = templ;
    ::fchmod(fd, ModeFor(finalPath));
    rewritable = true;
}

void OutputTarget::Commit() {
    if (ownFd) {
        const int closed = ::close(fd);
        // Cleared before the check, so that the destructor does not close the descriptor a second
        // time when Fail throws.
        ownFd = false;
        if (closed != 0) Fail("");
    }
    if (!temporary.empty() && ::rename(temporary.c_str(), finalPath.c_str()) != 0) Fail("");
    committed = true;
}

}  // namespace Kestro::Play
