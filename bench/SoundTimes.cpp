// sound-times: when a player's first and last sound reach the sound device,
// and when the player exits, from the device side.
//
//   sound-times [--timeout SECONDS] -- PLAYER ARGS...
//
// Runs PLAYER on SDL's disk driver at its real-time pace, the "device" being
// a pipe this program reads as the driver writes each device buffer. It
// prints one line, in milliseconds:
//
//   start <command to the first non-silent byte handed to the device>
//   exit <the last non-silent byte handed to the device to the player's exit>
//
// as "start_ms exit_ms", and exits with the player's status (124 when it had
// to be killed). Works for any SDL 2 player: kestro-play, ffplay, floor-play.
// Silence is zero bytes: give the players signed or float samples.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A private folder with the pipe the disk driver writes into; gone at exit.
struct Pipe {
    std::string folder, path;
    int fd = -1;
    bool Make() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sound-times.XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) return false;
        folder = templ;
        path = folder + "/device.raw";
        if (::mkfifo(path.c_str(), 0600) != 0) return false;
        // Read and write: opening never waits for the player, and the pipe
        // never reads as ended before it has opened its own end.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    ~Pipe() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        if (!folder.empty()) ::rmdir(folder.c_str());
    }
};

pid_t Spawn(char** argv, const std::string& device) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", device.c_str(), 1);
    ::unsetenv("SDL_DISKAUDIODELAY");  // the driver's own pace: one buffer's duration per buffer
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    ::execvp(argv[0], argv);
    _exit(127);
}

struct Seen {
    Clock::time_point first, last;
    bool any = false;
};

// Reads what waits in the pipe; notes when sound came.
void Drain(int fd, Seen& seen) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == 0) continue;
            if (!seen.any) seen.first = now;
            seen.any = true;
            seen.last = now;
            break;  // the rest of this read came at the same time
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double timeout = 60;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        if (std::strcmp(argv[at], "--timeout") == 0 && at + 1 < argc) timeout = std::atof(argv[++at]);
    }
    if (at + 1 >= argc) {
        std::fprintf(stderr, "usage: sound-times [--timeout SECONDS] -- PLAYER ARGS...\n");
        return 2;
    }
    Pipe pipe;
    if (!pipe.Make()) {
        std::perror("sound-times: cannot make the device pipe");
        return 2;
    }
    const auto started = Clock::now();
    const pid_t child = Spawn(argv + at + 1, pipe.path);
    if (child < 0) return 2;
    Seen seen;
    int status = 0;
    const auto deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    for (;;) {
        pollfd p{pipe.fd, POLLIN, 0};
        ::poll(&p, 1, 1);
        Drain(pipe.fd, seen);
        if (::waitpid(child, &status, WNOHANG) == child) break;
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "sound-times: the player did not exit within %g s\n", timeout);
            return 124;
        }
    }
    const auto exited = Clock::now();
    Drain(pipe.fd, seen);  // written before the exit, read after it: no later than the exit
    if (!seen.any) {
        std::fprintf(stderr, "sound-times: no sound reached the device\n");
        return 3;
    }
    std::printf("%.1f %.1f\n", Ms(seen.first - started), Ms(exited - std::min(seen.last, exited)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
