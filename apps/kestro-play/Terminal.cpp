#include "Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Kestro::Play {
namespace {

// Written by the main thread before the handlers can need them, read by the
// handlers: plain data that async-signal-safe calls can use.
struct termios savedSettings;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t cursorHidden = 0;
char temporaryFiles[2][4096] = {{0}, {0}};

void RestoreNow() {
    if (rawActive) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        rawActive = 0;
    }
    if (cursorHidden) {
        static const char show[] = "\033[?25h\n";
        ssize_t ignored = ::write(STDOUT_FILENO, show, sizeof show - 1);
        (void)ignored;
        cursorHidden = 0;
    }
}

void ApplyRaw() {
    struct termios raw = savedSettings;
    // Keys one at a time, unechoed; Ctrl-C and Ctrl-Z still raise their signals.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawActive = 1;
}

// The signal is blocked while its handler runs: let the raise below act now.
void Unblock(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnFatalSignal(int sig) {
    RestoreNow();
    for (const char* file : temporaryFiles)
        if (file[0] != '\0') ::unlink(file);
    // The default action, so the parent sees how the player ended.
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);
}

void OnStop(int sig) {
    const bool wasRaw = rawActive;
    const bool wasHidden = cursorHidden;
    RestoreNow();
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);  // stops here until SIGCONT
    // Continued: back to raw keys, handler in place again.
    ::signal(sig, OnStop);
    if (wasRaw) ApplyRaw();
    if (wasHidden) {
        static const char hide[] = "\033[?25l";
        ssize_t ignored = ::write(STDOUT_FILENO, hide, sizeof hide - 1);
        (void)ignored;
        cursorHidden = 1;
    }
}

void AtExit() {
    RestoreNow();
    for (const char* file : temporaryFiles)
        if (file[0] != '\0') ::unlink(file);
}

}  // namespace

void InstallExitCleanup() {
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
    // A closed terminal or pipe shows up as a write error, not a death.
    ::signal(SIGPIPE, SIG_IGN);
}

void SetTemporaryFile(const std::string& path, int slot) {
    if (slot < 0 || slot > 1 || path.size() >= sizeof temporaryFiles[0]) return;
    std::memcpy(temporaryFiles[slot], path.c_str(), path.size() + 1);
}

bool EnterRawKeys() {
    if (!::isatty(STDIN_FILENO)) return false;
    // A player started in the background must not take the terminal.
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return false;
    if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
    ApplyRaw();
    return rawActive != 0;
}

void LeaveRawKeys() { RestoreNow(); }

void SetCursorHidden(bool hidden) { cursorHidden = hidden ? 1 : 0; }

std::vector<Key> ReadKeys(bool& closed) {
    std::vector<Key> keys;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 && !rawActive) closed = true;
    if (n <= 0) return keys;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\033' && i + 2 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) {
            // Arrow keys: ESC [ A..D, or ESC O A..D in application mode.
            switch (buf[i + 2]) {
                case 'A':
                    keys.push_back(Key::Up);
                    break;
                case 'B':
                    keys.push_back(Key::Down);
                    break;
                case 'C':
                    keys.push_back(Key::Right);
                    break;
                case 'D':
                    keys.push_back(Key::Left);
                    break;
                default:
                    break;
            }
            i += 2;
            continue;
        }
        switch (c) {
            case ' ':
                keys.push_back(Key::Space);
                break;
            case 'q':
            case 'Q':
                keys.push_back(Key::Quit);
                break;
            case 'm':
            case 'M':
                keys.push_back(Key::Mute);
                break;
            default:
                break;
        }
    }
    return keys;
}

int TerminalColumns() {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace Kestro::Play
