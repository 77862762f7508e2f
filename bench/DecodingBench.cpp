// bench-decoding: the player's frame source in steady decoding, white-box.
//
// BM_TakeFrame/<case>: GetNextFrame of kestro-play's DecodingSource for two
// seconds of audio, as fast as it comes, while its decoder thread decodes a
// generated WAV file (held in memory) ahead, each frame let go at the next
// as the renderer lets go of it. Counters, per frame unless said:
//   allocs     operator new calls per frame, every thread (this program
//              replaces the global operator new): 0 in steady decoding
//   c_allocs   malloc-family calls per frame, every thread (FFmpeg's own
//              buffers included; glibc builds without sanitizers, else -1)
//   frame_ms   milliseconds of audio per frame (at least 20)
//   frames_per_s  frames per second of audio: the feeder's calls a second
// The first second of the file is taken and the queue let fill before the
// clock runs, so that the frame pool and the queue have grown to their
// steady size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "apps/kestro-play/decode/Decoder.h"
#include "apps/kestro-play/decode/DecodingSource.h"
#include "apps/kestro-play/output/WavHeader.h"
#include "bench/CountingNew.h"

// ---------------------------------------------------------------------------
// Counting allocations of every thread: the decoder thread's matter most.
namespace {
std::atomic<uint64_t> mallocCalls{0};
}  // namespace

// The C allocator's entry points, counted and passed on to glibc's own
// (FFmpeg allocates through posix_memalign). Sanitizers replace these
// themselves: there the count is not taken.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KESTRO_COUNT_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
int posix_memalign(void** p, size_t alignment, size_t n) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(alignment, n);
    return *p != nullptr ? 0 : ENOMEM;
}
void* aligned_alloc(size_t alignment, size_t n) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
    mallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
}
#endif

namespace {

using namespace Kestro::Play;
using namespace std::chrono_literals;

constexpr double kSeconds = 4.0;
constexpr double kWarmUpSeconds = 1.0;
constexpr double kWindowSeconds = 2.0;  // the frames counted: within the file after the warm-up

// A WAV file in memory: a tone per channel, as the whole-process comparison plays.
std::shared_ptr<const std::vector<uint8_t>> MakeWav(const PcmFormat& f) {
    const auto frames = static_cast<size_t>(kSeconds * f.sampleRate);
    std::vector<uint8_t> bytes = WavHeader(f, 0, frames * f.BlockAlign());
    const size_t header = bytes.size();
    bytes.resize(header + frames * f.BlockAlign());
    uint8_t* out = bytes.data() + header;
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < f.channels; ++c) {
            const double v =
                0.3 * std::sin(2 * M_PI * (220.0 + 55.0 * c) * static_cast<double>(i) / f.sampleRate);
            if (f.sampleType == Kestro::Player::kSampleTypeF32) {
                const auto s = static_cast<float>(v);
                std::memcpy(out, &s, 4);
                out += 4;
            } else {
                const auto s = static_cast<int16_t>(std::lround(v * 32767));
                std::memcpy(out, &s, 2);
                out += 2;
            }
        }
    }
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

boost::intrusive_ptr<Kestro::Player::IAudioFrame> Take(DecodingSource& source) {
    for (;;) {
        if (auto frame = source.GetNextFrame()) return frame;
        if (!source.WaitForFrame(5s)) return {};
    }
}

void BM_TakeFrame(benchmark::State& state, PcmFormat f) {
    const auto wav = MakeWav(f);
    boost::intrusive_ptr<DecodingSource> source(
        new DecodingSource(std::make_unique<Decoder>("bench.wav", wav), 1, DecodingSource::Settings{}));
    source->NoMoreTracks();
    source->Start();
    boost::intrusive_ptr<Kestro::Player::IAudioFrame> held;
    uint64_t taken = 0;
    while (taken < static_cast<uint64_t>(kWarmUpSeconds * f.sampleRate) && (held = Take(*source)))
        taken += held->GetSampleCount();
    // A full queue once: every frame the steady state keeps in flight made.
    source->WaitForQueued(DecodingSource::Settings{}.aheadSeconds, 5s);
    const uint64_t newBefore = Kestro::Bench::allAllocations.load();
    const uint64_t mallocBefore = mallocCalls.load();
    uint64_t frames = 0;
    uint64_t samples = 0;
    const auto window = static_cast<uint64_t>(kWindowSeconds * f.sampleRate);
    for (auto _ : state) {
        while (samples < window) {
            held = Take(*source);
            if (!held) {
                state.SkipWithError("the stream ended before the window did");
                break;
            }
            ++frames;
            samples += held->GetSampleCount();
        }
    }
    const double newPerFrame =
        static_cast<double>(Kestro::Bench::allAllocations.load() - newBefore) / static_cast<double>(frames);
    const double mallocPerFrame =
        static_cast<double>(mallocCalls.load() - mallocBefore) / static_cast<double>(frames);
    held.reset();
    source->Stop();
    state.counters["allocs"] = newPerFrame;
#ifdef KESTRO_COUNT_MALLOC
    state.counters["c_allocs"] = mallocPerFrame;
#else
    (void)mallocPerFrame;
    state.counters["c_allocs"] = -1;
#endif
    const double perFrame = static_cast<double>(samples) / static_cast<double>(frames);
    state.counters["frame_ms"] = 1000.0 * perFrame / f.sampleRate;
    state.counters["frames_per_s"] = f.sampleRate / perFrame;
    state.counters["frames"] = static_cast<double>(frames);
    state.SetBytesProcessed(static_cast<int64_t>(samples * f.BlockAlign()));
}

PcmFormat Format(uint32_t type, uint32_t bits, uint32_t rate, uint32_t channels) {
    PcmFormat f;
    f.sampleType = type;
    f.bitsPerSample = bits;
    f.sampleRate = rate;
    f.channels = channels;
    return f;
}

// One iteration: every frame of a two-second window (the time is the window's).
BENCHMARK_CAPTURE(BM_TakeFrame, s16x2_44100, Format(Kestro::Player::kSampleTypeS16, 16, 44100, 2))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TakeFrame, f32x8_192000, Format(Kestro::Player::kSampleTypeF32, 32, 192000, 8))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TakeFrame, f32x8_768000, Format(Kestro::Player::kSampleTypeF32, 32, 768000, 8))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
