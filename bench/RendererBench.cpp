// The renderer's refill and clock, white-box, against their floors.
//
//   bench-renderer [--benchmark_repetitions=5] [google benchmark flags]
//
// BM_Refill: one FillHalf of the half that is not playing, as the feeder
// makes it in steady playback (the first frame of Open already written, the
// source handing out 1152-sample frames, so every half ends inside a frame
// and the carry-over is used), against BM_Memcpy, a plain memcpy of the same
// number of bytes into a ring of the same size. The counter "allocs" is the
// number of operator new calls per refill (this program replaces the global
// operator new); it must be 0.
//
// BM_GetPosition: one GetPosition on a playing buffer; BM_GetPositionWhileRefilling:
// the same while another thread refills the ring without a pause. The two
// must be of the same order: a position reading takes clockMutex only and is
// never held up by a refill. Both also report the 50th, 99th and 99.9th
// percentile of single readings (p50_ns, p99_ns, p999_ns).
//
// SDL's audio thread is paused (dummy driver), so no callback runs: the bench
// thread plays the role of the callback by forgetting the played half
// (ClearLocks, counted in the refill's time) before each refill.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRenderer.h"
#include "bench/CountingNew.h"
#include "bench/RatioReporter.h"

namespace {

using Kestro::Bench::PoolSource;
using Kestro::Bench::QuietListener;
using Kestro::Bench::threadAllocations;
using Kestro::Player::AudioRendererSDL;
using Kestro::Player::AudioRendererSDLTestPeer;
using Kestro::Testing::StreamFormat;
using Peer = AudioRendererSDLTestPeer;

constexpr uint32_t kFrameSize = 1152;  // an MP3 frame: does not divide a half

// A renderer with an open stream on a pool source, SDL's thread paused, and
// half 0 written (as Play's prefill does). Empty renderer if SDL refuses.
struct OpenStream {
    explicit OpenStream(const StreamFormat& f)
        : source(new PoolSource(f, kFrameSize, f.sampleRate / 2 + kFrameSize)),
          listener(new QuietListener()) {
        using Kestro::Testing::TestSoundLib;
        renderer = boost::intrusive_ptr<AudioRendererSDL>(
            new AudioRendererSDL(TestSoundLib::Make({TestSoundLib::Device::kQuiet})));
        if (!renderer->Open(source.get(), listener.get())) {
            renderer.reset();
            return;
        }
        buffer = Peer::Buffer(*renderer);
        halfBytes = Peer::HalfBytes(*renderer);
        Peer::FillHalf(*renderer, 0);
    }
    ~OpenStream() {
        renderer.reset();  // before the source and listener it points to
    }

    boost::intrusive_ptr<PoolSource> source;
    boost::intrusive_ptr<QuietListener> listener;
    boost::intrusive_ptr<AudioRendererSDL> renderer;
    Kestro::Testing::TestSoundBuffer* buffer = nullptr;  // owned by the renderer
    uint32_t halfBytes = 0;
};

void BM_Refill(benchmark::State& state, StreamFormat f) {
    OpenStream s(f);
    if (!s.renderer) {
        state.SkipWithError("the renderer could not open the stream");
        return;
    }
    int32_t half = 1;
    uint64_t allocations = 0;
    uint64_t emptyFills = 0;
    for (auto _ : state) {
        // The callback has played the half (in steady playback its clean-up
        // forgets it); here the region list is emptied instead.
        s.buffer->ClearLocks();
        const uint64_t before = threadAllocations;
        if (!Peer::FillHalf(*s.renderer, half)) ++emptyFills;
        allocations += threadAllocations - before;
        half ^= 1;
    }
    if (emptyFills != 0) state.SkipWithError("a refill took nothing from the source");
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.halfBytes);
}

void BM_Memcpy(benchmark::State& state, StreamFormat f) {
    // Same sizes as the renderer's: a ring of two halves, one half of source bytes.
    const uint32_t halfBytes =
        static_cast<uint32_t>((f.sampleRate + (f.sampleRate & 1u)) / 2 * f.BytesPerFrame());
    std::vector<uint8_t> ring(2 * size_t{halfBytes});
    const std::vector<uint8_t> from = Kestro::Testing::MakePattern(f, 0, halfBytes / f.BytesPerFrame());
    int32_t half = 1;
    for (auto _ : state) {
        std::memcpy(ring.data() + (half != 0 ? halfBytes : 0), from.data(), halfBytes);
        benchmark::DoNotOptimize(ring.data());
        benchmark::ClobberMemory();
        half ^= 1;
    }
    state.counters["allocs"] = 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * halfBytes);
}

// Percentiles of single GetPosition calls, timed one by one after the main
// loop (the clock reads would distort the loop's own figure).
void ReportReadingPercentiles(benchmark::State& state, AudioRendererSDL& renderer) {
    constexpr size_t kSamples = 20000;
    std::vector<int64_t> ns(kSamples);
    for (int64_t& n : ns) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(renderer.GetPosition());
        n = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count();
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = static_cast<double>(ns[kSamples / 2]);
    state.counters["p99_ns"] = static_cast<double>(ns[kSamples * 99 / 100]);
    state.counters["p999_ns"] = static_cast<double>(ns[kSamples * 999 / 1000]);
}

void BM_GetPosition(benchmark::State& state, StreamFormat f) {
    OpenStream s(f);
    if (!s.renderer) {
        state.SkipWithError("the renderer could not open the stream");
        return;
    }
    Peer::FillHalf(*s.renderer, 1);
    s.buffer->Play(1);  // the cursor stands still (no callback runs), the clock computes from it
    for (auto _ : state) benchmark::DoNotOptimize(s.renderer->GetPosition());
    ReportReadingPercentiles(state, *s.renderer);
}

void BM_GetPositionWhileRefilling(benchmark::State& state, StreamFormat f) {
    OpenStream s(f);
    if (!s.renderer) {
        state.SkipWithError("the renderer could not open the stream");
        return;
    }
    Peer::FillHalf(*s.renderer, 1);
    s.buffer->Play(1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> fills{0};
    // Refills half 1 over and over: the half that is not playing (the cursor
    // stays in half 0), so every reading meets a fill in progress or between two.
    std::thread refiller([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            s.buffer->ClearLocks();
            Peer::FillHalf(*s.renderer, 1);
            fills.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Ended by `stop` below, on every path out of this function.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, refiller};
    // The readings start once the refills run (at most a second's wait).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (fills.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (fills.load() < 2) {
        state.SkipWithError("the refilling thread did not run");
        return;
    }
    const uint64_t fillsBefore = fills.load();
    for (auto _ : state) benchmark::DoNotOptimize(s.renderer->GetPosition());
    const uint64_t fillsDuring = fills.load() - fillsBefore;
    ReportReadingPercentiles(state, *s.renderer);
    // Refills per reading, so a reader sees how often the two met.
    state.counters["fills_per_read"] = static_cast<double>(fillsDuring) / state.iterations();
}

}  // namespace

int main(int argc, char** argv) {
    // No sound is made: SDL's thread is paused; dummy needs no file or server.
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    const uint32_t rate = 44100;
    const StreamFormat formats[] = {
        Kestro::Testing::U8(2, rate),  Kestro::Testing::U8(8, rate),  Kestro::Testing::S16(2, rate),
        Kestro::Testing::S16(8, rate), Kestro::Testing::S32(2, rate), Kestro::Testing::S32(8, rate),
        Kestro::Testing::F32(2, rate), Kestro::Testing::F32(8, rate), Kestro::Testing::F32(8, 192000),
    };
    for (const StreamFormat& f : formats) {
        benchmark::RegisterBenchmark(("BM_Memcpy/" + f.Name()).c_str(), BM_Memcpy, f);
        benchmark::RegisterBenchmark(("BM_Refill/" + f.Name()).c_str(), BM_Refill, f);
    }
    const StreamFormat clockFormat = Kestro::Testing::S16(2, rate);
    benchmark::RegisterBenchmark(("BM_GetPosition/" + clockFormat.Name()).c_str(), BM_GetPosition,
                                 clockFormat);
    benchmark::RegisterBenchmark(("BM_GetPositionWhileRefilling/" + clockFormat.Name()).c_str(),
                                 BM_GetPositionWhileRefilling, clockFormat)
        ->UseRealTime();
    Kestro::Bench::RatioReporter reporter(
        {{"BM_Refill", "BM_Memcpy", 0}, {"BM_GetPositionWhileRefilling", "BM_GetPosition", 0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
