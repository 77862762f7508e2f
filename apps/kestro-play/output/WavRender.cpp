#include "output/WavRender.h"

#include <SDL.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>

#include "terminal/Terminal.h"

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;

// The rest of the recording once SDL's device has closed.
constexpr auto kRecordingEndWait = 10s;

// SDL's disk driver waits this long after each device buffer: 0, flat out,
// unless KESTRO_PLAY_DISK_DELAY_MS asks for a pace (to watch a render, or to
// try the renderer against a slower device).
int DiskDelayMs() {
    const char* forced = std::getenv("KESTRO_PLAY_DISK_DELAY_MS");
    return forced != nullptr && *forced != '\0' ? std::max(0, std::atoi(forced)) : 0;
}

}  // namespace

WavRender::WavRender(const std::string& target, const PcmFormat& format, uint64_t channelMask, int volume)
    : silence(format, volume),
      writer(target, format, channelMask),
      extractor(format, [this](const uint8_t* bytes, size_t count) { writer.Write(bytes, count); }) {
    SetTemporaryFile(writer.TemporaryPath());
    recorder = std::make_unique<DiskRecorder>(
        [this](const uint8_t* bytes, size_t count) { extractor.Consume(bytes, count); });
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", recorder->DevicePath().c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", std::to_string(DiskDelayMs()).c_str(), 1);
    // The disk driver announces itself on stderr; the player prints only errors.
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    // Flat out, the driver still sleeps for 0 ms after each device buffer,
    // which the kernel rounds up to the thread's timer slack (50 us by
    // default): most of a render's time. SDL's audio thread, made later by
    // this thread, inherits a slack of 1 ns.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

WavRender::~WavRender() {
    recorder.reset();
    SetTemporaryFile("");
}

void WavRender::Finish() {
    recorder->Finish(kRecordingEndWait);
    extractor.Finish();
    writer.Finish();
    SetTemporaryFile("");
}

}  // namespace Kestro::Play
