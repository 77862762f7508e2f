// A host that plays: loads the plugin as a player does, plays a stream of
// 16-bit stereo PCM at 44 100 Hz to its end and releases the device.
//
//   playing-host [--seconds S] [--preroll-ms N] [--tail-ms N] [--stream-out FILE]
//                [--check-recording FILE] [--stream-in FILE] [--wait-s N]
//
// The stream counts through the sample values, so that a byte lost,
// repeated or moved shows; --stream-in plays FILE's bytes instead (a
// pattern a checker made). --wait-s gives the stream that many seconds past
// its length to end (default 10), for a sound device that goes away and comes
// back meanwhile. While it plays, the host prints a line when the renderer
// says its device is lost or back; at the end, the clock, how long the last
// release took and the slowest of the other host calls. --preroll-ms leaves the open device playing
// silence that long before Play, for a sound stack that settles after it
// starts; --tail-ms keeps the device open that long after the end, for a
// sound server still holding the last bytes. --stream-out
// writes the stream's bytes to FILE, for a checker elsewhere; with SDL's disk
// driver recording to FILE, --check-recording checks it holds the stream
// exactly, with nothing but silence around it. SDL's driver is chosen as
// always, through SDL_AUDIODRIVER. Exits 0 when all went well.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HostFrame.h"
#include "LoadPlugin.h"
#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/RefCountImpl.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;

using KestroHost::kChannels;
using KestroHost::kRate;
constexpr uint32_t kFrameSamples = 1024;  // sample frames per host frame

// Sample `n` of the stream (interleaved): every value but 0, the silence.
int16_t SampleValue(uint64_t n) {
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(n * 7 + 1));
    return v == 0 ? 1 : v;
}

std::vector<uint8_t> MakeStream(uint64_t sampleFrames) {
    std::vector<uint8_t> bytes(sampleFrames * kChannels * 2);
    for (uint64_t n = 0; n < sampleFrames * kChannels; ++n) {
        const auto v = static_cast<uint16_t>(SampleValue(n));
        bytes[2 * n] = static_cast<uint8_t>(v & 0xFF);  // little-endian
        bytes[2 * n + 1] = static_cast<uint8_t>(v >> 8);
    }
    return bytes;
}

// Hands out the stream in frames, then nothing. Called on the feeder thread.
class Source : public IAudioFrameSource {
public:
    explicit Source(const std::vector<uint8_t>& s) : stream(s) {}
    KESTRO_IMPLEMENT_REFCOUNT
    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        const size_t frameBytes = kChannels * 2;
        if (next >= stream.size()) return {};
        const size_t left = (stream.size() - next) / frameBytes;
        const auto count = static_cast<uint32_t>(left < kFrameSamples ? left : kFrameSamples);
        boost::intrusive_ptr<IAudioFrame> frame(new KestroHost::HostFrame(stream.data() + next, count));
        next += count * frameBytes;
        return frame;
    }

private:
    RefCountImpl refCount;
    const std::vector<uint8_t>& stream;
    size_t next = 0;  // feeder thread only
};

class EndFlag : public IPlaybackEndListener {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    void OnPlaybackEnd() override { ended = true; }
    std::atomic<bool> ended{false};

private:
    RefCountImpl refCount;
};

struct Options {
    double seconds = 1.0;
    int prerollMs = 0;
    int tailMs = 0;
    int waitSeconds = 10;
    std::string streamOut;
    std::string checkRecording;
    std::string streamIn;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--seconds") {
            options.seconds = std::atof(value);
        } else if (arg == "--preroll-ms") {
            options.prerollMs = std::atoi(value);
        } else if (arg == "--tail-ms") {
            options.tailMs = std::atoi(value);
        } else if (arg == "--stream-out") {
            options.streamOut = value;
        } else if (arg == "--check-recording") {
            options.checkRecording = value;
        } else if (arg == "--stream-in") {
            options.streamIn = value;
        } else if (arg == "--wait-s") {
            options.waitSeconds = std::atoi(value);
        } else {
            return false;
        }
    }
    return options.seconds > 0 && options.seconds <= 600 && options.prerollMs >= 0 && options.tailMs >= 0 &&
           options.waitSeconds >= 0;
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the host's calls, and tells when the renderer says its device was
// lost or is back (milliseconds since Play, and the clock then).
class CallWatch {
public:
    void Started() { start = Clock::now(); }
    template <typename Call>
    auto Timed(const char* name, Call&& call) {
        const Clock::time_point before = Clock::now();
        auto result = call();
        Note(name, Clock::now() - before);
        return result;
    }
    void Note(const char* name, Clock::duration took) {
        if (took <= worst) return;
        worst = took;
        worstName = name;
    }
    void See(bool lost, int64_t position) {
        if (lost == wasLost) return;
        wasLost = lost;
        std::printf("device %s at %.0f ms, position %lld us\n", lost ? "lost" : "back",
                    Ms(Clock::now() - start), static_cast<long long>(position));
        std::fflush(stdout);
    }
    void Ended() const { std::printf("stream ended %.0f ms after Play\n", Ms(Clock::now() - start)); }
    void Report() const {
        std::printf("slowest host call: %s %.2f ms\n", worstName, Ms(worst));
        std::fflush(stdout);
    }

private:
    Clock::time_point start = Clock::now();
    Clock::duration worst{};
    const char* worstName = "none";
    bool wasLost = false;
};

// Plays the open stream to its end; "" when it did, else what went wrong.
std::string PlayToTheEnd(IAudioRenderer& renderer, const EndFlag& end, int64_t total, const Options& options,
                         CallWatch& watch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.prerollMs));
    watch.Started();
    if (!watch.Timed("Play", [&] { return renderer.Play(); })) return "Play failed";
    // Heard to the end: the end notice, and the clock at the last byte
    // (within a microsecond: the renderer adds up frame durations in
    // fractional microseconds and reports whole ones).
    const auto deadline = Clock::now() + std::chrono::seconds(options.waitSeconds) +
                          std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000));
    for (;;) {
        const int64_t position = watch.Timed("GetPosition", [&] { return renderer.GetPosition(); });
        watch.See(watch.Timed("IsDeviceLost", [&] { return renderer.IsDeviceLost(); }), position);
        if (!watch.Timed("IsPlaying", [&] { return renderer.IsPlaying(); })) return "the renderer stopped";
        if (end.ended && position >= total - 1) break;
        if (Clock::now() > deadline) return "the stream did not end in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watch.Ended();
    std::this_thread::sleep_for(std::chrono::milliseconds(options.tailMs));
    return "";
}

// Plays the stream to its end; "" when it did, else what went wrong.
std::string Play(CreateAudioOutputDeviceFn create, const std::vector<uint8_t>& stream,
                 const Options& options) {
    Source source(stream);
    EndFlag end;
    CallWatch watch;
    const auto total = static_cast<int64_t>(stream.size() / (kChannels * 2) * 1000000 / kRate);
    std::string error;
    try {
        boost::intrusive_ptr<IAudioOutputDevice> device = create();
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        if (!renderer->Open(&source, &end)) return "Open refused the stream";
        error = PlayToTheEnd(*renderer, end, total, options, watch);
        std::printf("clock at the end: %lld us of %lld\n", static_cast<long long>(renderer->GetPosition()),
                    static_cast<long long>(total));
        const Clock::time_point before = Clock::now();
        renderer.reset();
        device.reset();
        std::printf("release took %.2f ms\n", Ms(Clock::now() - before));
    } catch (const DeviceAudioError&) {
        return "no sound device (DeviceAudioError)";
    }
    watch.Report();
    // The device is gone here: SDL has closed it and its recording is complete.
    return error;
}

// "" when `recordingPath` holds the stream once, with only silence around it.
std::string CheckRecording(const std::vector<uint8_t>& stream, const std::string& recordingPath) {
    std::ifstream in(recordingPath, std::ios::binary);
    const std::vector<uint8_t> rec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream begins somewhere in the leading silence or right after it
    // (its own first bytes may be 0).
    size_t at = 0;
    const auto holdsAt = [&](size_t p) {
        return rec.size() - p >= stream.size() && std::memcmp(&rec[p], stream.data(), stream.size()) == 0;
    };
    while (at < rec.size() && !holdsAt(at) && rec[at] == 0) ++at;
    if (!holdsAt(at)) {
        return "the recording (" + std::to_string(rec.size()) + " bytes) does not hold the stream (" +
               std::to_string(stream.size()) + " bytes) after its leading silence (" + std::to_string(at) +
               ")";
    }
    for (size_t i = at + stream.size(); i < rec.size(); ++i) {
        if (rec[i] != 0) return "byte " + std::to_string(i) + " after the stream is not silence";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: playing-host [--seconds S] [--preroll-ms N] [--tail-ms N] [--stream-out FILE]\n"
                     "                    [--check-recording FILE] [--stream-in FILE] [--wait-s N]\n");
        return 2;
    }
    std::string error;
    const CreateAudioOutputDeviceFn create = KestroHost::LoadPlugin(KESTRO_PLUGIN_PATH, error);
    if (create == nullptr) {
        std::fprintf(stderr, "playing host: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> stream;
    if (options.streamIn.empty()) {
        stream = MakeStream(static_cast<uint64_t>(options.seconds * kRate));
    } else {
        std::ifstream in(options.streamIn, std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        stream.resize(stream.size() / (kChannels * 2) * (kChannels * 2));
        if (stream.empty()) {
            std::fprintf(stderr, "playing host: no stream in %s\n", options.streamIn.c_str());
            return 1;
        }
        options.seconds = static_cast<double>(stream.size()) / (kChannels * 2 * kRate);
    }
    if (!options.streamOut.empty()) {
        std::ofstream out(options.streamOut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        if (!out) {
            std::fprintf(stderr, "playing host: cannot write %s\n", options.streamOut.c_str());
            return 1;
        }
    }
    error = Play(create, stream, options);
    if (error.empty() && !options.checkRecording.empty())
        error = CheckRecording(stream, options.checkRecording);
    if (!error.empty()) {
        std::fprintf(stderr, "playing host: %s\n", error.c_str());
        return 1;
    }
    std::printf("playing host: played %zu bytes\n", stream.size());
    return 0;
}
