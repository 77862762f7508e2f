#include "terminal/Terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Kestro::Play {
namespace {

// Written by the main thread before the handlers can need them, read by the
// handlers: plain data that async-signal-safe calls can use.
struct termios savedSettings;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t cursorHidden = 0;
volatile sig_atomic_t resized = 1;  // the first look reads the width
volatile sig_atomic_t resizeWakeFd = -1;
// Where keys come from: standard input, or the controlling terminal opened
// when standard input carries the audio. Set before raw keys are entered.
volatile sig_atomic_t keyFd = STDIN_FILENO;
bool keysWanted = false;  // main thread: raw keys were entered and not left
char temporaryFile[4096] = {0};
int columns = 80;  // main thread

void WriteOut(const char* text, size_t length) {
    ssize_t ignored = ::write(STDOUT_FILENO, text, length);
    (void)ignored;
}

void RestoreNow() {
    if (rawActive) {
        ::tcsetattr(keyFd, TCSANOW, &savedSettings);
        rawActive = 0;
    }
    if (cursorHidden) {
        static const char show[] = "\033[?25h\n";
        WriteOut(show, sizeof show - 1);
        cursorHidden = 0;
    }
}

void ApplyRaw() {
    struct termios raw = savedSettings;
    // Keys one at a time, unechoed; Ctrl-C and Ctrl-Z still raise their signals.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(keyFd, TCSANOW, &raw) == 0) rawActive = 1;
}

// The signal is blocked while its handler runs: let the raise below act now.
void Unblock(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void RemoveTemporary() {
    if (temporaryFile[0] != '\0') ::unlink(temporaryFile);
}

void OnFatalSignal(int sig) {
    RestoreNow();
    RemoveTemporary();
    // The default action, so the parent sees how the player ended.
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);
}

void OnStop(int sig) {
    const bool wasRaw = rawActive;
    RestoreNow();
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);  // stops here until SIGCONT
    // Continued: back to raw keys, handler in place again. The cursor is
    // hidden again by the next redraw, if this process is in the foreground.
    ::signal(sig, OnStop);
    if (wasRaw && ::tcgetpgrp(keyFd) == ::getpgrp()) ApplyRaw();
}

void OnResize(int) {
    const int saved = errno;
    resized = 1;
    if (resizeWakeFd >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(resizeWakeFd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// Continued, maybe in the foreground now: the main loop looks at the keys again.
void OnContinue(int) {
    const int saved = errno;
    if (resizeWakeFd >= 0) {
        const char byte = 1;
        ssize_t ignored = ::write(resizeWakeFd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void AtExit() {
    RestoreNow();
    RemoveTemporary();
}

}  // namespace

void InstallExitCleanup(int wakeFd) {
    resizeWakeFd = wakeFd;
    std::atexit(AtExit);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    ::sigaction(SIGWINCH, &resize, nullptr);
    struct sigaction continued {};
    continued.sa_handler = OnContinue;
    continued.sa_flags = SA_RESTART;
    sigemptyset(&continued.sa_mask);
    ::sigaction(SIGCONT, &continued, nullptr);
    // A closed terminal or pipe shows up as a write error, not a death.
    ::signal(SIGPIPE, SIG_IGN);
}

void SetTemporaryFile(const std::string& path) {
    if (path.size() >= sizeof temporaryFile) return;
    // The first byte last: a signal in between sees no file, never half a name.
    temporaryFile[0] = '\0';
    if (path.empty()) return;
    std::memcpy(temporaryFile + 1, path.c_str() + 1, path.size());  // the rest and its NUL
    temporaryFile[0] = path[0];
}

bool EnterRawKeys(bool stdinIsAudio) {
    int fd = STDIN_FILENO;
    if (stdinIsAudio && !::isatty(STDIN_FILENO)) {
        // Kept open to the end: the clean-up at exit puts its settings back.
        static const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        fd = tty;
    }
    if (fd < 0 || !::isatty(fd)) return false;
    // A player started in the background must not take the terminal.
    if (::tcgetpgrp(fd) != ::getpgrp()) return false;
    if (::tcgetattr(fd, &savedSettings) != 0) return false;
    keyFd = fd;
    ApplyRaw();
    keysWanted = rawActive != 0;
    return keysWanted;
}

void LeaveRawKeys() {
    keysWanted = false;
    RestoreNow();
}

bool KeysReady() {
    if (!keysWanted || ::tcgetpgrp(keyFd) != ::getpgrp()) return false;
    if (!rawActive) ApplyRaw();  // brought back to the foreground without a stop
    return rawActive != 0;
}

void HideCursor(bool hidden) {
    if (hidden == (cursorHidden != 0)) return;
    if (hidden) {
        cursorHidden = 1;
        WriteOut("\033[?25l", 6);
    } else {
        WriteOut("\033[?25h", 6);
        cursorHidden = 0;
    }
}

int KeyInput() { return keyFd; }

size_t ReadInput(char* buffer, size_t size, bool& closed) {
    const ssize_t n = ::read(keyFd, buffer, size);
    // In raw mode (VMIN 0) an empty read only means nothing waits.
    if (n == 0 && !rawActive) closed = true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) closed = true;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

int TerminalColumns() {
    if (resized) {
        resized = 0;
        struct winsize ws {};
        columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    }
    return columns;
}

bool InForeground() {
    const pid_t group = ::tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == ::getpgrp();
}

}  // namespace Kestro::Play
