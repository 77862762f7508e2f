#pragma once
// What the end-to-end tests need around the player: WAV files, and child
// processes (plain or on a pseudo-terminal) that never outlive the test. Single-threaded use only.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Kestro::Testing {

// A canonical 44-byte-header PCM WAV file.
inline void WriteWav(const std::string& path, const std::vector<uint8_t>& pcm, uint16_t channels,
                     uint32_t rate, uint16_t bits) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        out.write(reinterpret_cast<const char*>(b), 2);
    };
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    out.write("RIFF", 4);
    u32(static_cast<uint32_t>(36 + pcm.size()));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    out.write("data", 4);
    u32(static_cast<uint32_t>(pcm.size()));
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline size_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

inline std::string ReadText(const std::string& path, size_t lastBytes = 2000) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() > lastBytes ? s.substr(s.size() - lastBytes) : s;
}

// A fresh folder under TMPDIR, removed with its files unless Keep() was called
// (a failing test keeps its recordings for a look).
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/kestro-e2e.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempDir() {
        if (keep) return;
        for (const std::string& f : files) ::unlink(f.c_str());
        ::rmdir(path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Path of a file in the folder, removed with it.
    std::string File(const std::string& name) {
        files.push_back(path + "/" + name);
        return files.back();
    }
    void Keep() { keep = true; }
    const std::string& Path() const { return path; }

private:
    std::string path;
    std::vector<std::string> files;
    bool keep = false;
};

// The current environment with `overrides` applied (an empty value removes).
class Environment {
public:
    explicit Environment(const std::map<std::string, std::string>& overrides) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : overrides) {
            if (v.empty())
                vars.erase(k);
            else
                vars[k] = v;
        }
        for (const auto& [k, v] : vars) storage.push_back(k + "=" + v);
        for (std::string& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** Get() { return pointers.data(); }

private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// A child process. The destructor kills and reaps one still running, so no
// test leaves a player or a recorder behind.
class Child {
public:
    // stdin from /dev/null, stdout and stderr to the named files. PATH is searched.
    static Child Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& stdoutPath, const std::string& stderrPath) {
        Args a(args);
        Environment e(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Child c;
        const int rc = ::posix_spawnp(&c.pid, a.argv[0], &fa, nullptr, a.argv.data(), e.Get());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            c.pid = -1;
            c.spawnError = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        }
        return c;
    }

    // On a new pseudo-terminal (80x24), its output collected by Pump().
    static Child SpawnOnPty(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
        Args a(args);
        Environment e(env);
        struct winsize ws {};
        ws.ws_row = 24;
        ws.ws_col = 80;
        Child c;
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            ::execve(a.argv[0], a.argv.data(), e.Get());
            ::_exit(127);
        }
        if (pid < 0) {
            c.spawnError = std::string("forkpty failed: ") + std::strerror(errno);
            return c;
        }
        c.pid = pid;
        c.pty = master;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        return c;
    }

    Child() = default;
    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(pid, o.pid);
        std::swap(pty, o.pty);
        std::swap(status, o.status);
        std::swap(output, o.output);
        std::swap(spawnError, o.spawnError);
        return *this;
    }
    ~Child() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
        if (pty >= 0) ::close(pty);
    }

    bool Started() const { return pid > 0; }
    const std::string& SpawnError() const { return spawnError; }

    // Reads whatever the child wrote to its terminal; a child blocked on a
    // full terminal would stall, so waits call this as they poll.
    void Pump() {
        if (pty < 0) return;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pty, buf, sizeof buf);
            if (n <= 0) break;
            output.append(buf, static_cast<size_t>(n));
        }
        if (output.size() > 64 * 1024) output.erase(0, output.size() - 32 * 1024);
    }
    const std::string& Output() const { return output; }

    bool Send(const std::string& keys) {
        return pty >= 0 && ::write(pty, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    void Signal(int sig) {
        if (pid > 0 && !status) ::kill(pid, sig);
    }

    // The wait status once the child has ended, or nothing if it is still
    // running after `timeout`.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Pump();
            if (status || pid <= 0) return status;
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                status = st;
                Pump();
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // SIGINT (recorders flush on it), then SIGKILL if the child lingers.
    std::optional<int> Stop(std::chrono::milliseconds grace) {
        Signal(SIGINT);
        if (auto st = WaitFor(grace)) return st;
        Signal(SIGKILL);
        return WaitFor(std::chrono::milliseconds(2000));
    }

private:
    struct Args {
        explicit Args(const std::vector<std::string>& args) : storage(args) {
            for (std::string& s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
        }
        std::vector<std::string> storage;
        std::vector<char*> argv;
    };

    pid_t pid = -1;
    int pty = -1;
    std::optional<int> status;
    std::string output;
    std::string spawnError;
};

inline std::string DescribeStatus(const std::optional<int>& st) {
    if (!st) return "still running";
    if (WIFEXITED(*st)) return "exit " + std::to_string(WEXITSTATUS(*st));
    if (WIFSIGNALED(*st)) return std::string("killed by signal ") + std::to_string(WTERMSIG(*st));
    return "status " + std::to_string(*st);
}

}  // namespace Kestro::Testing
