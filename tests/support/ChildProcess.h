#pragma once
// A program a test starts (through Boost.Process), which never outlives the
// test: the destructor kills one still running and reaps it. Every wait has
// a bound. Single-threaded use only.
//
//   ChildProcess c = ChildProcess::Start({"ffmpeg", "-version"}, {}, out, err);
//   if (!c.Started()) FAIL() << c.StartError();
//   const std::optional<ExitStatus> status = c.Wait(std::chrono::seconds(10));
//
// On POSIX systems a child may also run on a pseudo-terminal of its own, as
// a user runs a program with a status display and keys.
#ifdef _WIN32
// Boost.Process 1.74 with MinGW's headers: its handle code needs windows.h
// and the handle functions before it, and MinGW lacks an annotation its
// declarations carry.
#include <windows.h>
#ifndef __kernel_entry
#define __kernel_entry
#endif
#include <boost/winapi/handle_info.hpp>
#else
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#endif

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/ChildEnvironment.h"
#include "tests/support/ProgramPath.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

// How a child ended.
struct ExitStatus {
    bool exited = false;  // by itself, with `code`; else killed by `signal`
    int code = 0;
    int signal = 0;

    bool Exited(int c) const { return exited && code == c; }
    std::string Describe() const {
        return exited ? "exit " + std::to_string(code) : "killed by signal " + std::to_string(signal);
    }
};

inline std::string DescribeStatus(const std::optional<ExitStatus>& status) {
    return status ? status->Describe() : "still running";
}

class ChildProcess {
public:
    // Environment changes for the child: an empty value removes the variable.
    using Environment = ChildEnvironment::Changes;

    // stdin from the null device, stdout and stderr into the named files
    // (made afresh). args[0] is looked up on PATH unless it is a path.
    static ChildProcess Start(const std::vector<std::string>& args, const Environment& env,
                              const std::string& stdoutPath, const std::string& stderrPath) {
        ChildProcess c;
        if (!c.Resolve(args)) return c;
        std::ofstream(stdoutPath, std::ios::trunc);
        std::ofstream(stderrPath, std::ios::trunc);
        namespace bp = boost::process;
        c.Launch(args, env, (bp::std_in < bp::null), (bp::std_out > stdoutPath), (bp::std_err > stderrPath));
        return c;
    }

#ifndef _WIN32
    // On a new pseudo-terminal of 80x24, its controlling terminal; what the
    // child writes there is collected by Pump().
    static ChildProcess StartOnTerminal(const std::vector<std::string>& args, const Environment& env) {
        ChildProcess c;
        if (!c.Resolve(args)) return c;
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        int terminal = -1;
        if (::openpty(&c.pty, &terminal, nullptr, nullptr, &size) != 0) {
            c.startError = std::string("openpty failed: ") + std::strerror(errno);
            return c;
        }
        ::fcntl(c.pty, F_SETFD, FD_CLOEXEC);
        ::fcntl(c.pty, F_SETFL, ::fcntl(c.pty, F_GETFL) | O_NONBLOCK);
        // In the child, between fork and exec: a new session on the terminal.
        c.Launch(
            args, env, boost::process::extend::on_exec_setup = [terminal](auto&) { ::login_tty(terminal); });
        ::close(terminal);
        return c;
    }
#endif

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        std::swap(child, other.child);
        std::swap(status, other.status);
        std::swap(program, other.program);
        std::swap(startError, other.startError);
        std::swap(pty, other.pty);
        std::swap(output, other.output);
        return *this;
    }
    ~ChildProcess() {
        if (Running()) Kill();
#ifndef _WIN32
        if (pty >= 0) ::close(pty);
#endif
    }

    bool Started() const { return child.valid(); }
    // The process id while it is known (0 before a start).
    int Id() const { return child.valid() ? static_cast<int>(child.id()) : 0; }
    const std::string& StartError() const { return startError; }

    bool Running() {
        Pump();
        if (status || !child.valid()) return false;
        std::error_code ec;
        if (child.running(ec) || ec) return !ec;
        status = StatusOf(child.native_exit_code());
        Pump();
        return false;
    }
    // How the child ended, or nothing if it still runs after `timeout`.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout) {
        WaitUntil([this] { return !Running(); }, timeout, std::chrono::milliseconds(5));
        return status;
    }
    // Asks the child to end (SIGINT: recorders flush on it), then kills it
    // if it lingers past `grace`.
    std::optional<ExitStatus> Stop(std::chrono::milliseconds grace) {
#ifndef _WIN32
        if (Running()) ::kill(child.id(), SIGINT);
        if (Wait(grace)) return status;
#else
        (void)grace;
#endif
        return Kill();
    }
    std::optional<ExitStatus> Kill() {
        if (!Running()) return status;
        std::error_code ec;
#ifndef _WIN32
        ::kill(child.id(), SIGKILL);
#else
        child.terminate(ec);
        if (!ec) status = ExitStatus{false, 0, 9};
#endif
        return Wait(std::chrono::seconds(5));
    }

    // Reads what the child wrote to its terminal; a child blocked on a full
    // terminal would stall, so every look at the child calls this.
    void Pump() {
#ifndef _WIN32
        if (pty < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pty, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        // Only the recent screen matters; an old one would grow without bound.
        if (output.size() > 64 * 1024) output.erase(0, output.size() - 32 * 1024);
#endif
    }
    const std::string& Output() const { return output; }
    // Types `keys` on the child's terminal.
    bool Send(const std::string& keys) {
#ifndef _WIN32
        return pty >= 0 && ::write(pty, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
#else
        (void)keys;
        return false;
#endif
    }

private:
    bool Resolve(const std::vector<std::string>& args) {
        if (args.empty()) {
            startError = "no program to start";
            return false;
        }
        program = ProgramPath(args[0]);
        if (program.empty()) startError = "cannot start " + args[0] + ": not found on PATH";
        return !program.empty();
    }
    static std::vector<std::string> Rest(const std::vector<std::string>& args) {
        return std::vector<std::string>(args.begin() + 1, args.end());
    }
    template <typename... Io>
    void Launch(const std::vector<std::string>& args, const Environment& env, Io&&... io) {
        ChildEnvironment environment(env);
        std::error_code ec;
        child = boost::process::child(
            boost::process::exe = program, boost::process::args = Rest(args),
            boost::process::extend::on_setup = [&environment](auto& exec) { environment.Apply(exec); },
            std::forward<Io>(io)..., ec);
        Check(ec, args);
    }
    void Check(const std::error_code& ec, const std::vector<std::string>& args) {
        // Wine starts a Linux program without a process handle: nothing to wait for.
        if (!ec && child.valid()) return;
        startError =
            "cannot start " + args[0] + ": " + (ec ? ec.message() : std::string("no process to wait for"));
        child = boost::process::child();
    }
    static ExitStatus StatusOf(int native) {
#ifndef _WIN32
        if (WIFEXITED(native)) return {true, WEXITSTATUS(native), 0};
        return {false, 0, WIFSIGNALED(native) ? WTERMSIG(native) : 0};
#else
        return {true, native, 0};
#endif
    }

    boost::process::child child;
    std::optional<ExitStatus> status;
    std::string program;
    std::string startError;
    int pty = -1;        // the terminal's parent side, or -1
    std::string output;  // what the child wrote to its terminal, the recent part
};

}  // namespace Kestro::Testing
