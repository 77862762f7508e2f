#pragma once
// A terminal for tests: a detached tmux session on a private server, keys
// sent with send-keys, the screen read with capture-pane. Single-threaded.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/player/support/PlayerTestSupport.h"

namespace Kestro::Testing {

class TmuxPane {
public:
    // `dir` holds the pane's screen captures; it must outlive the pane.
    explicit TmuxPane(TempDir& dir)
        : dir(dir),
          socket("kestro-player-" + std::to_string(::getpid()) + "-" + std::to_string(++Serial())) {}
    ~TmuxPane() {
        if (started) Tmux({"kill-server"});
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Runs `argv` in a new session of `columns` x `rows`.
    bool Start(const std::vector<std::string>& argv, int columns = 100, int rows = 12) {
        std::vector<std::string> args = {
            "new-session", "-d", "-s", "play", "-x", std::to_string(columns), "-y", std::to_string(rows)};
        args.insert(args.end(), argv.begin(), argv.end());
        started = Tmux(args);
        return started;
    }
    bool Tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
        return RunProgram(dir, args, {}, std::chrono::seconds(10)).Exited(0);
    }
    // A tmux format of the pane, as display-message prints it.
    std::string Display(const std::string& format) {
        const std::string path = dir.File("display");
        RunProgram(
            dir, {"sh", "-c", "tmux -L " + socket + " display-message -p -t play '" + format + "' > " + path},
            {}, std::chrono::seconds(10));
        std::string text = ReadText(path);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // What the pane shows now.
    std::string Screen() { return Capture("screen", ""); }
    // Everything the pane has shown, its scrollback included: what a program
    // printed before it went (a sanitizer's report at exit is longer than
    // the screen).
    std::string History() {
        std::string text = Capture("history", " -S - -J");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    bool Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"send-keys", "-t", "play"});
        return Tmux(keys);
    }
    const std::string& Socket() const { return socket; }

private:
    std::string Capture(const std::string& name, const std::string& options) {
        const std::string path = dir.File(name);
        RunProgram(dir,
                   {"sh", "-c", "tmux -L " + socket + " capture-pane -p" + options + " -t play > " + path},
                   {}, std::chrono::seconds(10));
        return ReadText(path, 1 << 20);
    }
    static int& Serial() {
        static int serial = 0;
        return serial;
    }
    TempDir& dir;
    std::string socket;
    bool started = false;
};

}  // namespace Kestro::Testing
