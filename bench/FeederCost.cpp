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
// (the thread the source is called on), the refill timer (a thread of its
// own, if it has one: a SmartTimer ticks in the event's waits) and SDL's
// audio thread (which runs the callback).
//
// The floor: a bare 100 ms SmartTimer signalling an event that one thread
// waits on in a loop, doing nothing else, run alongside the renderer over the
// same N seconds (so both meet the same machine). A feeder pass that finds
// nothing to do should cost no more than such a wait. To tell the feeder's
// idle passes from its refills the measuring thread reads the feeder's
// scheduler counters (/proc schedstat: CPU ns and times run) every 2 ms: a
// run (from one wake-up to the next) in which the source was called is a
// refill, any other an idle pass. The floor's waiter is read the same way.
// Per wake-up the program prints the feeder's and an idle pass's CPU against
// the bare wait's, as means and as medians (a few wake-ups that meet a busy
// or cold processor cost several times the rest). On a shared machine pin it
// to two processors (taskset -c A,B): both threads then meet the same ones.
#include <SDL.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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
        calls.fetch_add(1, std::memory_order_relaxed);
        return frame;
    }
    long Caller() const { return caller.load(std::memory_order_relaxed); }
    const std::atomic<uint64_t>& Calls() const { return calls; }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~RepeatSource() override = default;
    boost::intrusive_ptr<Kestro::Testing::FakeAudioFrame> frame;
    std::atomic<long> caller{0};
    std::atomic<uint64_t> calls{0};
    Kestro::RefCountImpl refCount;
};

// A thread's scheduler counters: CPU time and the number of times it ran.
struct SchedStat {
    int64_t cpuNs = 0;
    int64_t runs = 0;
};

SchedStat ReadSchedStat(long tid) {
    SchedStat s;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t delay = 0;
    in >> s.cpuNs >> delay >> s.runs;
    return s;
}

// A thread's CPU split between the runs in which its `calls` moved (work)
// and the others (idle), per second.
struct PassSplit {
    PerSecond idle, work;
    std::vector<double> idleRunUs;  // each idle run of one wake-up: its CPU
    // The median of idleRunUs: what a typical idle wake-up costs, untouched
    // by the few that met a busy or cold processor.
    double MedianIdleUs() const {
        if (idleRunUs.empty()) return 0;
        std::vector<double> sorted = idleRunUs;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        return *middle;
    }
};

struct Watched {
    long tid = 0;
    const std::atomic<uint64_t>* calls = nullptr;  // none: every run is idle
};

// Reads each thread every 2 ms for `seconds`. A run lasts from one rise of
// the thread's run count to the next; one whose CPU straddles readings is
// one run still.
std::vector<PassSplit> SplitPasses(const std::vector<Watched>& threads, double seconds) {
    struct Track {
        SchedStat last;
        uint64_t lastCalls = 0;
        double runUs = 0, runWakes = 0;
        bool worked = false, inRun = false;
        PassSplit split;
        void Close() {
            if (!inRun) return;
            PerSecond& into = worked ? split.work : split.idle;
            into.cpuUs += runUs;
            into.wakes += runWakes;
            if (!worked && runWakes == 1) split.idleRunUs.push_back(runUs);
        }
    };
    std::vector<Track> tracks(threads.size());
    const auto callsOf = [](const Watched& w) { return w.calls != nullptr ? w.calls->load() : 0; };
    for (size_t i = 0; i < threads.size(); ++i) {
        tracks[i].last = ReadSchedStat(threads[i].tid);
        tracks[i].lastCalls = callsOf(threads[i]);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (size_t i = 0; i < threads.size(); ++i) {
            Track& t = tracks[i];
            const SchedStat now = ReadSchedStat(threads[i].tid);
            const uint64_t nowCalls = callsOf(threads[i]);
            if (now.runs != t.last.runs) {
                t.Close();
                t.inRun = true;
                t.runUs = 0;
                t.runWakes = static_cast<double>(now.runs - t.last.runs);
                t.worked = false;
            }
            t.runUs += (now.cpuNs - t.last.cpuNs) / 1e3;
            t.worked = t.worked || nowCalls != t.lastCalls;
            t.last = now;
            t.lastCalls = nowCalls;
        }
    }
    std::vector<PassSplit> out;
    for (Track& t : tracks) {
        t.Close();
        for (PerSecond* p : {&t.split.idle, &t.split.work}) {
            p->cpuUs /= seconds;
            p->wakes /= seconds;
        }
        out.push_back(t.split);
    }
    return out;
}

// The floor: a 100 ms timer signalling an event, one thread waiting on it,
// doing nothing else; it runs alongside the renderer, so both meet the same
// machine.
class Floor {
public:
    Floor() : event(Kestro::Player::PlayerCreateEvent(false, false)) {
        using namespace Kestro::Player;
        const std::map<long, ThreadUse> before = ThreadUses();
        std::atomic<long> tid{0};
        waiter = std::thread([this, &tid] {
            tid = static_cast<long>(::gettid());
            while (!stop.load()) PlayerWaitForSingleObject(event, 1000);
        });
        while (tid.load() == 0) std::this_thread::yield();
        waiterTid = tid.load();
        timer = std::make_unique<SmartTimer>(100, event, nullptr, kSmartTimerPeriodic | kSmartTimerEvent);
        for (const auto& [id, use] : ThreadUses())
            if (before.count(id) == 0 && id != waiterTid) timerTid = id;
    }
    ~Floor() {
        timer.reset();
        stop = true;
        Kestro::Player::PlayerSetEvent(event);
        waiter.join();
        Kestro::Player::PlayerCloseHandle(event);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    long waiterTid = 0;
    long timerTid = 0;

private:
    Kestro::Player::PlayerEvent* const event;
    std::atomic<bool> stop{false};
    std::thread waiter;
    std::unique_ptr<Kestro::Player::SmartTimer> timer;
};

struct RateFigures {
    PerSecond feeder, timer, audio;  // timer: zero without a thread of its own
    PassSplit passes;
    PerSecond floorWaiter, floorTimer;
    PassSplit floorPasses;
    bool ok = false;
};

RateFigures MeasureRenderer(uint32_t rate, double seconds) {
    RateFigures f;
    const Floor floor;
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
    const long feeder = source->Caller();
    const std::map<long, ThreadUse> before = ThreadUses();
    const std::vector<PassSplit> splits =
        SplitPasses({{feeder, &source->Calls()}, {floor.waiterTid, nullptr}}, seconds);
    const std::map<long, ThreadUse> after = ThreadUses();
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
    f.passes = splits[0];
    f.floorWaiter = Between(before, after, floor.waiterTid, seconds);
    f.floorTimer = Between(before, after, floor.timerTid, seconds);
    f.floorPasses = splits[1];
    // The refill timer has no thread of its own (SmartTimer): 0 then.
    f.ok = feeder != 0 && audio != 0;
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
    std::printf("  floor: a bare 100 ms timer and one thread waiting on its event\n");
    for (uint32_t rate : {48000u, 768000u}) {
        const RateFigures f = MeasureRenderer(rate, seconds);
        if (!f.ok) {
            std::printf("  s16 x2 %u Hz: no play, or the renderer's threads were not found\n", rate);
            ++failures;
            continue;
        }
        std::printf("  s16 x2 %u Hz, and alongside it the floor\n", rate);
        Print("feeder", f.feeder);
        Print("feeder: idle passes", f.passes.idle);
        Print("feeder: refills", f.passes.work);
        Print("refill timer", f.timer);
        Print("SDL audio thread (the callback)", f.audio);
        Print("floor: waiter", f.floorWaiter);
        Print("floor: timer", f.floorTimer);
        const double bareWait = f.floorPasses.idle.UsPerWake();
        const double bareMedian = f.floorPasses.MedianIdleUs();
        std::printf("    feeder + timer %.1f us per s (floor's waiter + timer %.1f us)\n",
                    f.feeder.cpuUs + f.timer.cpuUs, f.floorWaiter.cpuUs + f.floorTimer.cpuUs);
        std::printf("    per wake-up against the bare wait's: feeder %.2f x, an idle pass %.2f x (mean);\n",
                    bareWait > 0 ? f.feeder.UsPerWake() / bareWait : 0,
                    bareWait > 0 ? f.passes.idle.UsPerWake() / bareWait : 0);
        std::printf("    an idle pass %.1f us against the bare wait's %.1f us: %.2f x (median)\n",
                    f.passes.MedianIdleUs(), bareMedian,
                    bareMedian > 0 ? f.passes.MedianIdleUs() / bareMedian : 0);
    }
    SDL_Quit();
    return failures == 0 ? 0 : 1;
}
