#pragma once
// parec on the private daemon's null sink monitor, recording 16-bit stereo at
// 44 100 Hz (the sink's own format) into a file. parec ends by itself when
// its server dies; a test that brings a server back starts another recorder.
// Single-threaded use only.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

class ParecRecorder {
public:
    static constexpr size_t kBytesPerSecond = 44100 * 4;

    // Starts recording into `path` (parec's messages into `logPath`), with a
    // short latency so the file follows the sink closely. "" once the first
    // bytes have arrived, else why not. `server`: another address than the
    // environment's PULSE_SERVER.
    std::string Start(const std::string& path, const std::string& logPath, const std::string& server = "") {
        file = path;
        log = logPath;
        child = ChildProcess::Start({"parec", "-d", "kestro_null.monitor", "--format=s16le", "--rate=44100",
                                     "--channels=2", "--raw", "--latency-msec=20"},
                                    server.empty() ? ChildProcess::Environment{}
                                                   : ChildProcess::Environment{{"PULSE_SERVER", server}},
                                    file, log);
        if (!child.Started()) return child.StartError();
        using namespace std::chrono_literals;
        if (!WaitUntil([&] { return FileSize(file) > 0 || !Running(); }, 10s))
            return "parec recorded nothing within 10 s";
        if (!Running()) return "parec ended: " + DescribeStatus(child.Wait(0ms)) + ": " + ReadText(log);
        return "";
    }

    bool Running() { return child.Running(); }
    size_t Size() const { return FileSize(file); }

    // Records `moreBytes` of server time past this moment (a tail the server
    // still held when the player exited), then stops. False when the
    // recording stalled before that.
    bool FinishAfter(size_t moreBytes) {
        const size_t now = Size();
        const bool grew = WaitUntil([&] { return Size() >= now + moreBytes; }, std::chrono::seconds(5));
        Stop();
        return grew;
    }
    // Stops recording (SIGINT, so parec flushes) and keeps the file.
    void Stop() { child.Stop(std::chrono::milliseconds(3000)); }

    std::vector<uint8_t> Bytes() const { return ReadFile(file); }
    std::string Log() const { return ReadText(log); }

private:
    std::string file;
    std::string log;
    ChildProcess child;
};

}  // namespace Kestro::Testing
