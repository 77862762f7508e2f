#pragma once
// The private PulseAudio daemon of the e2e stage (scripts/pulse-start.sh), as
// a test that breaks it sees it: kill it, hang it, let it go on, start a new
// one on the same socket. Only the daemon of KESTRO_PULSE_DIR is touched, and
// only while its command line still names that folder's configuration.
// A test that breaks the daemon holds a PulseServer, whose destructor leaves
// a daemon answering for the tests after it. Single-threaded use, but for
// Continue, which another thread may call to end a hang.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

class PulseServer {
public:
    // The daemon folder from the environment; empty when there is none.
    PulseServer() {
        const char* d = std::getenv("KESTRO_PULSE_DIR");
        dir = d ? d : "";
    }
    ~PulseServer() { Restore(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& Dir() const { return dir; }
    // The running daemon's pid, or -1 (none, or no longer ours).
    pid_t Pid() const {
        std::ifstream in(dir + "/daemon.pid");
        long pid = -1;
        if (!(in >> pid) || pid <= 0) return -1;
        const std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline", 1 << 16);
        return cmdline.find(dir + "/default.pa") != std::string::npos ? static_cast<pid_t>(pid) : -1;
    }

    // SIGKILL, and true once the daemon is gone (a zombie has no command line).
    bool Kill() {
        const pid_t pid = Pid();
        if (pid < 0) return false;
        ::kill(pid, SIGKILL);
        stopped = false;
        return WaitUntil([&] { return Pid() < 0; }, std::chrono::seconds(5));
    }
    // SIGSTOP: the daemon keeps its socket and answers nothing.
    bool Stop() {
        const pid_t pid = Pid();
        if (pid < 0 || ::kill(pid, SIGSTOP) != 0) return false;
        stopped = true;
        return WaitUntil([&] { return State(pid) == 'T'; }, std::chrono::seconds(5));
    }
    bool Continue() {
        const pid_t pid = Pid();
        stopped = false;
        return pid >= 0 && ::kill(pid, SIGCONT) == 0;
    }
    // A new daemon on the same socket; "" on success, else why not. With a
    // `socket` name other than "native" it listens there, out of the
    // clients' reach until Publish(socket).
    std::string StartAgain(const std::string& socket = "native") {
        TempDir logs;
        const std::string out = logs.File("again.out");
        const std::string err = logs.File("again.err");
        ChildProcess again = ChildProcess::Start(
            {"bash", std::string(KESTRO_SCRIPTS_DIR) + "/pulse-start.sh", "--again", dir, socket}, {}, out,
            err);
        if (!again.Started()) return again.StartError();
        const auto status = again.Wait(std::chrono::seconds(30));
        if (!status || !status->Exited(0))
            return "pulse-start.sh --again: " + DescribeStatus(status) + ": " + ReadText(err);
        return "";
    }
    // The server address of a socket of the folder, for a client of its own.
    std::string Address(const std::string& socket) const { return "unix:" + dir + "/" + socket; }
    // Moves the daemon's socket `socket` to where clients look for it (an
    // atomic rename over the dead daemon's socket file).
    bool Publish(const std::string& socket) {
        return std::rename((dir + "/" + socket).c_str(), (dir + "/native").c_str()) == 0;
    }
    // Leaves a daemon that answers: a stopped one goes on, a dead one is
    // started again. "" on success.
    std::string Restore() {
        if (dir.empty()) return "";
        if (stopped) Continue();
        return Pid() < 0 ? StartAgain() : "";
    }

private:
    // The state letter of /proc/PID/stat ('T' stopped, 'Z' zombie), or 0.
    static char State(pid_t pid) {
        const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat", 1 << 12);
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
    }

    std::string dir;
    std::atomic<bool> stopped{false};
};

}  // namespace Kestro::Testing
