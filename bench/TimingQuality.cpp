// timing-quality: start latency, seek latency and clock accuracy of the
// renderer, measured from the device side.
//
//   timing-quality [--seconds N] [--seeks K] [--delay MS] [--out FILE] [--flat-seconds N]
//                  [--source-ms MS]
//
// The renderer (kestro_renderer_core) plays through the real SDL 2 sound
// output on SDL's disk driver, paced in real time (SDL_DISKAUDIODELAY, by
// default SDL's own: the device buffer's time, 23 ms for 1024 frames at
// 44.1 kHz). The device is tapped (TestSoundLib): every buffer the sound
// output hands to SDL, which is what the disk driver writes, is logged with
// the time it was handed over. The stream is 16-bit stereo at 44.1 kHz whose
// every sample frame carries its own index (left = low 16 bits, right = 0x4000
// | the next 14 bits, so no frame is silence), so each device byte tells which
// media position it is.
//
// Phase 1: Open, Play; GetPosition sampled by a second thread at random
// intervals of 0 to 5 ms for N seconds (default 30) of steady play. With
// --source-ms each frame the source hands out costs that long (a slow
// decoder that still keeps up: 13.5 ms per 26 ms frame is the 12 ms per 1024
// frames of a slow host), so every refill takes a good part of a half.
// Phase 2: K seeks (default 10), alternately Seek + Play while playing and
// Pause, Seek, Play, each to a position never played before.
//
// Figures:
// - start latency: from the Play call to the first non-silent byte handed to
//   the device (the handing-over time of its buffer plus its offset in it);
// - seek latency: from the Seek call to the first byte of the new position;
// - clock error: GetPosition minus the media time of the byte the device is
//   playing (the first byte of the last buffer handed over, plus the time
//   since then, at most one buffer); and GetPosition minus the position of
//   the next byte to hand over (what the disk file holds so far);
// - backward steps of GetPosition in steady play.
//
// Then, each on a renderer of its own:
// - end latency: a stream of 1.25 s; from the moment the buffer with its
//   last sample was handed to the device to the end listener's call
//   (target: within one device buffer);
// - flat out: a stream of --flat-seconds (default 20) on the disk driver
//   with no delay, from Play to the end notice: how much faster than real
//   time the renderer feeds a device that takes bytes as fast as it gets
//   them, and how many device buffers inside the stream were padded with
//   silence because the feeder was late.
#include <SDL.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "bench/QuietListener.h"
#include "bench/ThreadUse.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TestSoundLib.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kestro::Player::AudioRendererSDL;
using Kestro::Testing::StreamFormat;
using Kestro::Testing::TestSoundLib;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kDeviceFrames = 1024;
constexpr uint32_t kSourceFrameSize = 1152;
constexpr double kBufferUs = kDeviceFrames * 1e6 / kRate;  // 23 219.95 us

const Clock::time_point programStart = Clock::now();

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - programStart).count();
}

// The stream's sample frame `index` (from 0), as the device receives it.
void EncodeFrame(uint64_t index, uint8_t* out) {
    const uint64_t v = index + 1;
    const uint16_t left = static_cast<uint16_t>(v & 0xFFFF);
    const uint16_t right = static_cast<uint16_t>(0x4000 | ((v >> 16) & 0x3FFF));
    std::memcpy(out, &left, 2);
    std::memcpy(out + 2, &right, 2);
}

// The index a device frame carries, or -1 for silence (or anything else).
int64_t DecodeFrame(const uint8_t* in) {
    uint16_t left, right;
    std::memcpy(&left, in, 2);
    std::memcpy(&right, in + 2, 2);
    if ((right & 0xC000) != 0x4000) return -1;
    return static_cast<int64_t>((uint64_t{right & 0x3FFFu} << 16 | left)) - 1;
}

// A stream of indexed frames, endless or of `totalFrames`, that a host can
// reposition. Thread-safe.
class IndexSource final : public Kestro::Player::IAudioFrameSource {
public:
    // `perFrame`: the time each frame costs, as a slow decoder's would.
    explicit IndexSource(uint64_t totalFrames = UINT64_MAX,
                         std::chrono::microseconds perFrame = std::chrono::microseconds(0))
        : total(totalFrames), pace(perFrame) {}

    boost::intrusive_ptr<Kestro::Player::IAudioFrame> GetNextFrame() override {
        if (pace.count() > 0) std::this_thread::sleep_for(pace);
        uint64_t first;
        uint32_t count;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (next >= total) return nullptr;
            first = next;
            count = static_cast<uint32_t>(std::min<uint64_t>(kSourceFrameSize, total - next));
            next += count;
        }
        std::vector<uint8_t> bytes(size_t{count} * kBytesPerFrame);
        for (uint32_t i = 0; i < count; ++i) EncodeFrame(first + i, &bytes[size_t{i} * kBytesPerFrame]);
        return Kestro::Testing::FakeAudioFrame::Make(Kestro::Testing::S16(kChannels, kRate), count,
                                                     std::move(bytes));
    }
    // The next frame handed out is `frame`, as after a host's seek.
    void Reposition(uint64_t frame) {
        std::lock_guard<std::mutex> lock(mutex);
        next = frame;
    }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~IndexSource() override = default;
    const uint64_t total;
    const std::chrono::microseconds pace;
    std::mutex mutex;
    uint64_t next = 0;  // guarded by mutex
    Kestro::RefCountImpl refCount;
};

// Keeps the time of the first end notice.
class EndListener final : public Kestro::Player::IPlaybackEndListener {
public:
    void OnPlaybackEnd() override {
        int64_t none = -1;
        firstNs.compare_exchange_strong(none, NowNs());
    }
    std::atomic<int64_t> firstNs{-1};
    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~EndListener() override = default;
    Kestro::RefCountImpl refCount;
};

// Every device buffer, with the time it was handed over. Written on SDL's
// audio thread into storage reserved beforehand; read once the device is
// closed (the renderer gone), so the reader needs no lock.
class DeviceLog final : public Kestro::Testing::DeviceObserver {
public:
    struct Record {
        int64_t requestNs;  // SDL asked for the buffer (the callback began)
        int64_t wallNs;     // the buffer was handed over (the callback ended)
        size_t offset;      // into bytes
        uint32_t length;
    };

    explicit DeviceLog(size_t capacityBytes) : bytes(capacityBytes), records(capacityBytes / 1024 + 16) {}

    void OnDeviceBytes(const uint8_t* stream, uint32_t length,
                       Clock::time_point requested) noexcept override {
        const int64_t now = NowNs();
        const int64_t requestNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(requested - programStart).count();
        const size_t n = count.load(std::memory_order_relaxed);
        if (n == records.size() || used + length > bytes.size()) {
            overflowed.store(true, std::memory_order_relaxed);
            return;
        }
        std::memcpy(bytes.data() + used, stream, length);
        records[n] = Record{requestNs, now, used, length};
        used += length;
        count.store(n + 1, std::memory_order_release);
    }

    size_t Count() const { return count.load(std::memory_order_acquire); }
    const Record& At(size_t i) const { return records[i]; }
    const uint8_t* Bytes(const Record& r) const { return bytes.data() + r.offset; }
    bool Overflowed() const { return overflowed.load(); }

private:
    std::vector<uint8_t> bytes;
    std::vector<Record> records;
    size_t used = 0;               // audio thread only
    std::atomic<size_t> count{0};  // published by the audio thread
    std::atomic<bool> overflowed{false};
};

// The sound library of a renderer whose device shows `log` every buffer.
boost::intrusive_ptr<TestSoundLib> Tapped(DeviceLog& log) {
    return TestSoundLib::Make({TestSoundLib::Device::kPlaying, &log});
}

struct Sample {
    int64_t beforeNs;  // GetPosition was called
    int64_t afterNs;   // it returned
    int64_t position;  // us
};

struct Options {
    double seconds = 30;
    int seeks = 10;
    int delayMs = -1;  // SDL's default
    std::string out = "/dev/null";
    double flatSeconds = 20;
    double sourceMs = 0;  // per source frame of 1152 sample frames (26 ms of audio)
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--seeks" && hasValue)
            o.seeks = std::atoi(argv[++i]);
        else if (a == "--delay" && hasValue)
            o.delayMs = std::atoi(argv[++i]);
        else if (a == "--out" && hasValue)
            o.out = argv[++i];
        else if (a == "--flat-seconds" && hasValue)
            o.flatSeconds = std::atof(argv[++i]);
        else if (a == "--source-ms" && hasValue)
            o.sourceMs = std::atof(argv[++i]);
        else
            return false;
    }
    return o.seconds > 0 && o.seeks >= 0 && o.flatSeconds > 0 && o.sourceMs >= 0;
}

// The time the buffer holding media frame `index` was handed over, or -1.
int64_t HandedOverNs(const DeviceLog& log, int64_t index) {
    for (size_t k = 0; k < log.Count(); ++k) {
        const DeviceLog::Record& r = log.At(k);
        const uint8_t* b = log.Bytes(r);
        for (uint32_t j = 0; j < r.length / kBytesPerFrame; ++j)
            if (DecodeFrame(b + size_t{j} * kBytesPerFrame) == index) return r.wallNs;
    }
    return -1;
}

// Device buffers between the stream's first and last frame that hold silence.
size_t PaddedBuffers(const DeviceLog& log, int64_t lastIndex) {
    size_t padded = 0;
    bool inside = false;
    for (size_t k = 0; k < log.Count(); ++k) {
        const DeviceLog::Record& r = log.At(k);
        const uint8_t* b = log.Bytes(r);
        bool silent = false, reachedEnd = false;
        for (uint32_t j = 0; j < r.length / kBytesPerFrame; ++j) {
            const int64_t index = DecodeFrame(b + size_t{j} * kBytesPerFrame);
            if (index >= 0) inside = true;
            if (index == lastIndex) reachedEnd = true;
            if (index < 0 && inside && !reachedEnd) silent = true;
        }
        if (silent) ++padded;
        if (reachedEnd) break;
    }
    return padded;
}

// Plays a stream of `frames` through a renderer of its own, from Play to the
// first end notice, with the device logged. Returns false when it did not
// end within `bound`.
struct EndRun {
    int64_t playNs = -1;
    int64_t noticeNs = -1;
    int64_t closedNs = -1;  // the renderer released and SDL's device gone
};
bool PlayToTheEnd(uint64_t frames, DeviceLog& log, std::chrono::seconds bound, EndRun& run) {
    boost::intrusive_ptr<IndexSource> source(new IndexSource(frames));
    boost::intrusive_ptr<EndListener> listener(new EndListener());
    boost::intrusive_ptr<AudioRendererSDL> renderer(new AudioRendererSDL(Tapped(log)));
    if (!renderer->Open(source.get(), listener.get())) return false;
    run.playNs = NowNs();
    renderer->Play();
    const auto deadline = Clock::now() + bound;
    while (listener->firstNs.load() < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    run.noticeNs = listener->firstNs.load();
    renderer.reset();  // closes the device: the log is complete
    while (Kestro::Player::SDLManager::Get().GetAudioDeviceCount() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (Kestro::Player::SDLManager::Get().GetAudioDeviceCount() == 0) run.closedNs = NowNs();
    return run.noticeNs >= 0;
}

// The end latency, and a flat-out render. Returns the failures.
int MeasureEndAndFlatOut(const Options& o) {
    int failures = 0;
    {
        const uint64_t frames = kRate * 5 / 4;
        DeviceLog log(static_cast<size_t>(4 * kRate * kBytesPerFrame));
        EndRun run;
        const int64_t lastNs = PlayToTheEnd(frames, log, std::chrono::seconds(10), run)
                                   ? HandedOverNs(log, static_cast<int64_t>(frames) - 1)
                                   : -1;
        if (lastNs < 0) {
            std::printf("  end latency: no end notice, or the last sample never reached the device\n");
            ++failures;
        } else {
            const double ms = (run.noticeNs - lastNs) / 1e6;
            std::printf(
                "  end latency (last sample handed over to the end notice): %.2f ms = %.2f buffers   "
                "(target <= 1 buffer%s)\n",
                ms, ms * 1000 / kBufferUs, ms * 1000 > kBufferUs ? ", MISSED" : "");
        }
    }
    {
        ::setenv("SDL_DISKAUDIODELAY", "0", 1);
        const uint64_t frames = static_cast<uint64_t>(o.flatSeconds * kRate);
        DeviceLog log(static_cast<size_t>((o.flatSeconds + 30) * kRate * kBytesPerFrame));
        EndRun run;
        if (!PlayToTheEnd(frames, log, std::chrono::seconds(120), run)) {
            std::printf("  flat out: no end notice within 120 s\n");
            ++failures;
        } else {
            const double seconds = (run.noticeNs - run.playNs) / 1e9;
            std::printf(
                "  flat out: %.1f s of audio from Play to the end notice in %.3f s = %.0f x real time; "
                "device buffers padded with silence inside the stream: %zu\n",
                o.flatSeconds, seconds, o.flatSeconds / seconds,
                PaddedBuffers(log, static_cast<int64_t>(frames) - 1));
            // A file has nothing to drain: the close need not wait for the device.
            if (run.closedNs < 0)
                std::printf("  flat out: SDL's device still open after the release\n");
            else
                std::printf(
                    "  flat out: the close, end notice to SDL's device gone: %.2f ms = %.2f buffers\n",
                    (run.closedNs - run.noticeNs) / 1e6, (run.closedNs - run.noticeNs) / 1e3 / kBufferUs);
        }
    }
    return failures;
}

// Where in the device log a media frame first shows at or after `fromNs`:
// the time it was handed over (its buffer's time plus its offset), or -1.
int64_t FirstDeviceTime(const DeviceLog& log, int64_t fromNs, int64_t wantedIndex /* -1: any sound */) {
    for (size_t k = 0; k < log.Count(); ++k) {
        const DeviceLog::Record& r = log.At(k);
        // A buffer handed over before fromNs may still be playing at fromNs,
        // but was written before the call and cannot hold its result.
        if (r.wallNs < fromNs) continue;
        const uint8_t* b = log.Bytes(r);
        for (uint32_t j = 0; j < r.length / kBytesPerFrame; ++j) {
            const int64_t index = DecodeFrame(b + size_t{j} * kBytesPerFrame);
            if (wantedIndex < 0 ? index >= 0 : index == wantedIndex)
                return r.wallNs + static_cast<int64_t>(j * 1e9 / kRate);
        }
    }
    return -1;
}

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

Percentiles Summarise(std::vector<double> v) {
    Percentiles p;
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    p.p50 = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    p.max = v.back();
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: timing-quality [--seconds N] [--seeks K] [--delay MS] [--out FILE] [--flat-seconds N] "
            "[--source-ms MS]\n");
        return 2;
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", o.out.c_str(), 1);
    if (o.delayMs >= 0) ::setenv("SDL_DISKAUDIODELAY", std::to_string(o.delayMs).c_str(), 1);

    const double seekPhaseSeconds = o.seeks * 0.8;
    DeviceLog log(static_cast<size_t>((o.seconds + seekPhaseSeconds + 5) * kRate * kBytesPerFrame));

    boost::intrusive_ptr<IndexSource> source(
        new IndexSource(UINT64_MAX, std::chrono::microseconds(static_cast<int64_t>(o.sourceMs * 1000))));
    boost::intrusive_ptr<QuietListener> listener(new QuietListener());
    boost::intrusive_ptr<AudioRendererSDL> renderer(new AudioRendererSDL(Tapped(log)));
    if (!renderer->Open(source.get(), listener.get())) {
        std::fprintf(stderr, "timing-quality: Open failed (SDL: %s)\n", SDL_GetError());
        return 1;
    }
    // The device runs (silence) from Open on; let it settle into its pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Phase 1: start, then steady play with the clock sampled.
    const int64_t playNs = NowNs();
    renderer->Play();
    const int64_t playReturnedNs = NowNs();
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(o.seconds * 1000) + 1000);
    std::atomic<long> samplerTid{0};
    const std::map<long, Kestro::Bench::ThreadUse> cpuBefore = Kestro::Bench::ThreadUses();
    std::map<long, Kestro::Bench::ThreadUse> cpuAfter;
    {
        std::atomic<bool> stop{false};
        std::thread sampler([&] {
            samplerTid = static_cast<long>(::gettid());
            std::mt19937 rng(12345);
            std::uniform_int_distribution<int> pause(0, 5000);
            while (!stop.load(std::memory_order_relaxed)) {
                const int64_t before = NowNs();
                const int64_t position = renderer->GetPosition();
                const int64_t after = NowNs();
                if (samples.size() < samples.capacity()) samples.push_back(Sample{before, after, position});
                std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
        cpuAfter = Kestro::Bench::ThreadUses();
        stop = true;
        sampler.join();
    }
    const int64_t steadyEndNs = NowNs();

    // Phase 2: seeks, each to a position that has never been played.
    struct SeekRun {
        bool paused;
        int64_t targetFrame;
        int64_t startNs;
    };
    std::vector<SeekRun> seeks;
    for (int k = 0; k < o.seeks; ++k) {
        const bool paused = k % 2 == 1;
        const int64_t target = static_cast<int64_t>((o.seconds + 60.0 * (k + 1)) * kRate);
        if (paused) {
            renderer->Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        source->Reposition(static_cast<uint64_t>(target));
        const int64_t startNs = NowNs();
        renderer->Seek(static_cast<int64_t>(target * 1e6 / kRate));
        renderer->Play();
        seeks.push_back(SeekRun{paused, target, startNs});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    renderer.reset();  // closes the device: the log is complete
    if (log.Overflowed())
        std::fprintf(stderr, "timing-quality: the device log overflowed; figures are partial\n");

    std::printf("timing-quality: s16x2@44100, device buffer %u frames (%.2f ms), disk driver delay %s\n",
                kDeviceFrames, kBufferUs / 1000,
                o.delayMs >= 0 ? (std::to_string(o.delayMs) + " ms").c_str() : "SDL default");
    std::printf("  callbacks logged: %zu\n", log.Count());

    // Start latency.
    const int64_t firstSoundNs = FirstDeviceTime(log, playNs, -1);
    int failures = 0;
    if (firstSoundNs < 0) {
        std::printf("  start latency: no sound reached the device\n");
        ++failures;
    } else {
        const double ms = (firstSoundNs - playNs) / 1e6;
        std::printf(
            "  start latency: %.2f ms = %.2f device buffers (Play itself took %.2f ms)   (target <= 2 "
            "buffers%s)\n",
            ms, ms * 1000 / kBufferUs, (playReturnedNs - playNs) / 1e6,
            ms * 1000 > 2 * kBufferUs ? ", MISSED" : "");
    }

    // Clock accuracy over steady play: from the first sound on.
    std::vector<double> errorPlaying, errorHanded;
    double worstPlaying = 0, worstHanded = 0;
    size_t backwards = 0, unmatched = 0, duringCallback = 0, stale = 0;
    double worstBackUs = 0;
    int64_t previous = INT64_MIN;
    size_t next = 0;
    for (const Sample& s : samples) {
        if (firstSoundNs < 0 || s.beforeNs < firstSoundNs || s.afterNs > steadyEndNs) continue;
        if (previous != INT64_MIN && s.position < previous) {
            ++backwards;
            worstBackUs = std::max(worstBackUs, static_cast<double>(previous - s.position));
        }
        previous = s.position;
        while (next + 1 < log.Count() && log.At(next + 1).requestNs <= s.afterNs) ++next;
        const DeviceLog::Record& r = log.At(next);
        // A reading that overlaps a callback may see the cursor before or
        // after its advance: it belongs to no single device position.
        if (r.wallNs >= s.beforeNs) {
            ++duringCallback;
            continue;
        }
        const int64_t first = DecodeFrame(log.Bytes(r));
        const uint32_t frames = r.length / kBytesPerFrame;
        const int64_t last = DecodeFrame(log.Bytes(r) + size_t{frames - 1} * kBytesPerFrame);
        if (first < 0 || last != first + frames - 1) {
            ++unmatched;  // a buffer with silence or a jump in it: no single position
            continue;
        }
        const double sinceUs =
            std::min(((s.beforeNs + s.afterNs) / 2 - r.wallNs) / 1e3, frames * 1e6 / kRate);
        const double playingUs = first * 1e6 / kRate + sinceUs;
        const double handedUs = (first + frames) * 1e6 / kRate;
        const double e1 = static_cast<double>(s.position) - playingUs;
        const double e2 = static_cast<double>(s.position) - handedUs;
        // A reading off by more than a millisecond from the next byte handed
        // over lags behind the device (or runs ahead of it).
        if (std::fabs(e2) > 1000) ++stale;
        errorPlaying.push_back(std::fabs(e1));
        errorHanded.push_back(std::fabs(e2));
        worstPlaying = std::max(worstPlaying, std::fabs(e1));
        worstHanded = std::max(worstHanded, std::fabs(e2));
    }
    const Percentiles pp = Summarise(errorPlaying), ph = Summarise(errorHanded);
    std::printf(
        "  clock samples: %zu over %.1f s (not counted: %zu during a callback, %zu at a buffer with "
        "silence)\n",
        errorPlaying.size(), o.seconds, duringCallback, unmatched);
    std::printf(
        "  clock error vs the byte playing:     p50 %.2f ms, p99 %.2f ms, max %.2f ms = %.3f buffers   "
        "(target <= 1 buffer%s)\n",
        pp.p50 / 1000, pp.p99 / 1000, pp.max / 1000, pp.max / kBufferUs,
        pp.max > kBufferUs ? ", MISSED" : "");
    std::printf(
        "  clock error vs the next byte handed: p50 %.2f ms, p99 %.2f ms, max %.2f ms = %.3f buffers "
        "(%zu readings off by more than 1 ms)\n",
        ph.p50 / 1000, ph.p99 / 1000, ph.max / 1000, ph.max / kBufferUs, stale);
    std::printf("  backward steps in steady play: %zu (largest %.0f us)   (target 0%s)\n", backwards,
                worstBackUs, backwards != 0 ? ", MISSED" : "");
    if (errorPlaying.empty()) ++failures;

    // Silent device buffers in steady play: the renderer did not keep up.
    size_t starved = 0;
    for (size_t k = 0; k < log.Count(); ++k) {
        const DeviceLog::Record& r = log.At(k);
        if (firstSoundNs < 0 || r.wallNs <= firstSoundNs || r.wallNs > steadyEndNs) continue;
        const uint32_t frames = r.length / kBytesPerFrame;
        for (uint32_t j = 0; j < frames; ++j) {
            if (DecodeFrame(log.Bytes(r) + size_t{j} * kBytesPerFrame) < 0) {
                ++starved;
                break;
            }
        }
    }
    std::printf("  device buffers with silence in steady play: %zu\n", starved);

    // CPU of the threads that play (the renderer's feeder, SDL's audio thread
    // with the callback; the refill timer has no thread of its own), per
    // second of steady play. Not counted: this program's main thread (asleep)
    // and the sampler.
    {
        const long self = static_cast<long>(::getpid());
        double sdlUs = 0, rendererUs = 0;
        int rendererThreads = 0;
        for (const auto& [tid, after] : cpuAfter) {
            if (tid == self || tid == samplerTid.load()) continue;
            auto before = cpuBefore.find(tid);
            const int64_t ns = after.cpuNs - (before != cpuBefore.end() ? before->second.cpuNs : 0);
            if (after.name.rfind("SDLAudio", 0) == 0) {
                sdlUs += ns / 1e3;
            } else {
                rendererUs += ns / 1e3;
                ++rendererThreads;
            }
        }
        std::printf(
            "  CPU per second of steady play: renderer's threads (%d: the feeder) %.0f us, SDL audio "
            "thread %.0f us\n",
            rendererThreads, rendererUs / o.seconds, sdlUs / o.seconds);
    }

    // Seek latency.
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<double> ms;
        int lost = 0;
        for (const SeekRun& s : seeks) {
            if (s.paused != (variant == 1)) continue;
            const int64_t at = FirstDeviceTime(log, s.startNs, s.targetFrame);
            if (at < 0)
                ++lost;
            else
                ms.push_back((at - s.startNs) / 1e6);
        }
        if (ms.empty() && lost == 0) continue;
        const Percentiles p = Summarise(ms);
        std::printf("  seek latency (%s): %zu seeks, median %.2f ms = %.2f buffers, max %.2f ms%s\n",
                    variant == 0 ? "Seek + Play while playing" : "Pause, Seek, Play", ms.size(), p.p50,
                    p.p50 * 1000 / kBufferUs, p.max,
                    lost ? (", " + std::to_string(lost) + " never heard").c_str() : "");
        failures += lost;
    }
    failures += MeasureEndAndFlatOut(o);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
