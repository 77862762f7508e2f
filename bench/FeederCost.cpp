// feeder-cost: what the renderer's feeder and refill timer threads cost per
// second of audio, against the floor of the same wake-ups done bare.
//
//   feeder-cost [--seconds N]     (default 10 s per rate)
//
// The renderer plays 16-bit stereo at 48 kHz and at 768 kHz through the real
// SDL 2 sound output on SDL's disk driver, paced in real time, into
// /dev/null, from a source that hands out one prepared 20 ms frame again and
// again (so the source's own cost is next to nothing). Each thread's CPU is
// read from its CPU clock (ns) and its wake-ups from /proc (voluntary and
// involuntary context switches), over N seconds of steady play: the feeder
// (the thread the source is called on), the refill timer (the renderer's
// other thread) and SDL's audio thread (which runs the callback).
//
// The floor: a bare 100 ms SmartTimer signalling an event that one thread
// waits on in a loop, doing nothing else, over the same N seconds. A feeder
// pass that finds nothing to do should cost no more than such a wait; the
// feeder's CPU per wake-up is printed against the bare waiter's.
#include <SDL.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "bench/QuietListener.h"
#include "bench/ThreadUse.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/PlayerEvent.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SmartTimer.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/StreamFormat.h"

namespace {

using Kestro::Bench::ThreadUse;
using Kestro::Bench::ThreadUses;
using Kestro::Player::AudioRendererSDL;

// What one thread used between two readings, per second.
struct PerSecond {
    double cpuUs = 0;
    double wakes = 0;
    double UsPerWake() const { return wakes > 0 ? cpuUs / wakes : 0; }
};

PerSecond Between(const std::map<long, ThreadUse>& before, const std::map<long, ThreadUse>& after, long tid,
                  double seconds) {
    PerSecond p;
    auto a = after.find(tid);
    if (a == after.end()) return p;
    auto b = before.find(tid);
    const ThreadUse zero;
    const ThreadUse& from = b != before.end() ? b->second : zero;
    p.cpuUs = (a->second.cpuNs - from.cpuNs) / 1e3 / seconds;
    p.wakes = static_cast<double>(a->second.switches - from.switches) / seconds;
    return p;
}

// Hands out the same prepared frame without end; remembers the thread that
// asked last (after Play: the feeder).
class RepeatSource final : public Kestro::Player::IAudioFrameSource {
public:
    explicit RepeatSource(const Kestro::Testing::StreamFormat& format) {
        const uint32_t count = format.sampleRate / 50;  // 20 ms
        std::vector<uint8_t> bytes(size_t{count} * format.BytesPerFrame(), 0x11);
        frame = Kestro::Testing::FakeAudioFrame::Make(format, count, std::move(bytes));
    }
    boost::intrusive_ptr<Kestro::Player::IAudioFrame> GetNextFrame() override {
        thread_local const long self = static_cast<long>(::gettid());  // one system call per thread
        caller.store(self, std::memory_order_relaxed);
        return frame;
    }
    long Caller() const { return caller.load(std::memory_order_relaxed); }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~RepeatSource() override = default;
    boost::intrusive_ptr<Kestro::Testing::FakeAudioFrame> frame;
    std::atomic<long> caller{0};
    Kestro::RefCountImpl refCount;
};

struct RateFigures {
    PerSecond feeder, timer, audio;  // timer: zero without a thread of its own
    bool ok = false;
};

RateFigures MeasureRenderer(uint32_t rate, double seconds) {
    RateFigures f;
    const std::map<long, ThreadUse> beforeOpen = ThreadUses();
    boost::intrusive_ptr<RepeatSource> source(new RepeatSource(Kestro::Testing::S16(2, rate)));
    boost::intrusive_ptr<QuietListener> listener(new QuietListener());
    boost::intrusive_ptr<AudioRendererSDL> renderer(new AudioRendererSDL(Kestro::Player::CreateSoundLib()));
    if (!renderer->Open(source.get(), listener.get())) {
        std::fprintf(stderr, "feeder-cost: Open at %u Hz failed (SDL: %s)\n", rate, SDL_GetError());
        return f;
    }
    renderer->Play();
    // Past the start: both halves written, the feeder in its steady rhythm.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::map<long, ThreadUse> before = ThreadUses();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::map<long, ThreadUse> after = ThreadUses();
    const long feeder = source->Caller();
    long timer = 0, audio = 0;
    for (const auto& [tid, use] : after) {
        if (beforeOpen.count(tid) != 0 || tid == feeder) continue;
        if (use.name.rfind("SDLAudio", 0) == 0)
            audio = tid;
        else
            timer = tid;
    }
    renderer.reset();
    f.feeder = Between(before, after, feeder, seconds);
    f.timer = Between(before, after, timer, seconds);
    f.audio = Between(before, after, audio, seconds);
    // The refill timer has no thread of its own (SmartTimer): 0 then.
    f.ok = feeder != 0 && audio != 0;
    return f;
}

// The floor: a 100 ms timer signalling an event, one thread waiting on it.
struct FloorFigures {
    PerSecond waiter, timer;
};

FloorFigures MeasureFloor(double seconds) {
    using namespace Kestro::Player;
    FloorFigures f;
    PlayerEvent* const event = PlayerCreateEvent(false, false);
    std::atomic<bool> stop{false};
    std::atomic<long> waiterTid{0};
    std::thread waiter([&] {
        waiterTid = static_cast<long>(::gettid());
        while (!stop.load()) PlayerWaitForSingleObject(event, 1000);
    });
    const std::map<long, ThreadUse> beforeTimer = ThreadUses();
    {
        SmartTimer timer(100, event, nullptr, kSmartTimerPeriodic | kSmartTimerEvent);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::map<long, ThreadUse> before = ThreadUses();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::map<long, ThreadUse> after = ThreadUses();
        long timerTid = 0;
        for (const auto& [tid, use] : after)
            if (beforeTimer.count(tid) == 0) timerTid = tid;
        f.waiter = Between(before, after, waiterTid.load(), seconds);
        f.timer = Between(before, after, timerTid, seconds);
    }
    stop = true;
    PlayerSetEvent(event);
    waiter.join();
    PlayerCloseHandle(event);
    return f;
}

void Print(const char* what, const PerSecond& p) {
    std::printf("    %-34s %8.1f us CPU  %7.1f wake-ups  %6.1f us per wake-up\n", what, p.cpuUs, p.wakes,
                p.UsPerWake());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: feeder-cost [--seconds N]\n");
            return 2;
        }
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "feeder-cost: --seconds must be above 0\n");
        return 2;
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    int failures = 0;
    std::printf("feeder-cost: per second of audio, over %.0f s of steady play each\n", seconds);
    const FloorFigures floor = MeasureFloor(seconds);
    std::printf("  floor: a bare 100 ms timer and one thread waiting on its event\n");
    Print("waiter", floor.waiter);
    Print("timer", floor.timer);
    for (uint32_t rate : {48000u, 768000u}) {
        const RateFigures f = MeasureRenderer(rate, seconds);
        if (!f.ok) {
            std::printf("  s16 x2 %u Hz: no play, or the renderer's threads were not found\n", rate);
            ++failures;
            continue;
        }
        std::printf("  s16 x2 %u Hz\n", rate);
        Print("feeder", f.feeder);
        Print("refill timer", f.timer);
        Print("SDL audio thread (the callback)", f.audio);
        std::printf(
            "    feeder + timer %.1f us per s (floor's waiter + timer %.1f us); feeder per wake-up %.2f x "
            "the bare wait's\n",
            f.feeder.cpuUs + f.timer.cpuUs, floor.waiter.cpuUs + floor.timer.cpuUs,
            floor.waiter.UsPerWake() > 0 ? f.feeder.UsPerWake() / floor.waiter.UsPerWake() : 0);
    }
    SDL_Quit();
    return failures == 0 ? 0 : 1;
}
