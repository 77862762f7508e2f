#pragma once
// parec on the private daemon's null sink monitor, recording 16-bit stereo at
// 44 100 Hz (the sink's own format) into a file, or another sink of the
// daemon in its own format. parec ends by itself when
// its server dies; a test that brings a server back starts another recorder.
// Single-threaded use only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

class ParecRecorder {
public:
    static constexpr size_t kBytesPerSecond = 44100 * 4;

    ParecRecorder() = default;
    // The sink `sink`'s monitor, recorded in 16 bits at `rate` in the
    // channels of `channelMap` (the sink's own: parec's default map for the
    // count would be remixed from it).
    ParecRecorder(std::string sink, std::string channelMap, uint32_t rate)
        : sink(std::move(sink)), channelMap(std::move(channelMap)), rate(rate) {}

    // Starts recording into `path` (parec's messages into `logPath`), with a
    // short latency so the file follows the sink closely. "" once the first
    // bytes have arrived, else why not. `server`: another address than the
    // environment's PULSE_SERVER.
    std::string Start(const std::string& path, const std::string& logPath, const std::string& server = "") {
        file = path;
        log = logPath;
        const auto channels = 1 + std::count(channelMap.begin(), channelMap.end(), ',');
        child =
            ChildProcess::Start({"parec", "-d", sink + ".monitor", "--format=s16le",
                                 "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
                                 "--channel-map=" + channelMap, "--raw", "--latency-msec=20"},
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

private:
    std::string sink = "kestro_null";
    std::string channelMap = "front-left,front-right";
    uint32_t rate = 44100;
    std::string file;
    std::string log;
    ChildProcess child;
};

}  // namespace Kestro::Testing
