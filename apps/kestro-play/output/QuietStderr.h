#pragma once
// Sound libraries below SDL (ALSA's, for one) print their own complaints on
// standard error when there is no device; the player says it in one line.
// Holds standard error on /dev/null while it lives. Main thread only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace Kestro::Play {

class QuietStderr {
public:
    // Does nothing unless `active`.
    explicit QuietStderr(bool active) {
        if (!active) return;
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved = -1;
};

}  // namespace Kestro::Play
