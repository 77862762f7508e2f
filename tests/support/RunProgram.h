#pragma once
// Runs a program to its end, within a bound, and keeps what it wrote.
// Single-threaded use only.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/SlowFactor.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {

struct RunResult {
    std::optional<ExitStatus> status;  // empty when it had to be stopped
    std::string out;
    std::string err;

    bool Exited(int code) const { return status && status->Exited(code); }
    bool ExitedNonZero() const { return status && status->exited && status->code != 0; }
    std::string Describe() const { return DescribeStatus(status) + "; stderr: " + err; }
};

// Runs `args` (args[0] looked up on PATH) with `env` changes, stdout and
// stderr kept in files of `dir`; stopped after `timeout` (longer in a
// sanitizer build). Keeps the last MiB of each output.
inline RunResult RunProgram(TempDir& dir, const std::vector<std::string>& args,
                            const ChildProcess::Environment& env = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    const std::string outPath = dir.File("run" + tag + ".out");
    const std::string errPath = dir.File("run" + tag + ".err");
    RunResult result;
    ChildProcess child = ChildProcess::Start(args, env, outPath, errPath);
    if (!child.Started()) {
        result.err = child.StartError();
        return result;
    }
    result.status = child.Wait(timeout * SlowFactor());
    if (!result.status) child.Stop(std::chrono::seconds(2));
    result.out = ReadText(outPath, size_t{1} << 20);
    result.err = ReadText(errPath, size_t{1} << 20);
    return result;
}

}  // namespace Kestro::Testing
