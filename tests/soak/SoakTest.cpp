// Soak: thousands of open/play/seek/close cycles on SDL's dummy driver, which
// plays in real time like a sound card, while the process's resident memory
// and thread count must stay flat. Most cycles are short (a few milliseconds
// of play); every so often one plays its stream to the end notice.
//
// KESTRO_SOAK_CYCLES (default 3000) and KESTRO_SOAK_SECONDS (default 100)
// bound the run, whichever comes first; KESTRO_SOAK_SEED repeats one.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/PatternSource.h"
#include "tests/support/ProcStats.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

// How far the floor of resident memory may rise from the early samples to the
// late ones: allocator caches and SDL's bookkeeping settle well inside this; a
// leak of one ring (at least 190 000 bytes a cycle here), or of anything
// more than ~3 000 bytes a cycle over thousands of cycles, does not.
constexpr uint64_t kRssSlack = 8u << 20;

// High rates mostly: closing SDL's device waits for two device buffers of
// 1024 frames, 11 ms at 192 kHz but 46 ms at 44.1 kHz.
const StreamFormat kFormats[] = {S16(2, 192000), F32(2, 96000), U8(2, 96000),
                                 S32(6, 192000), F32(8, 48000), S16(1, 192000)};

struct Sample {
    uint64_t cycle;
    uint64_t rss;
    int threads;
};

TEST(Soak, OpenPlaySeekCloseCyclesKeepMemoryAndThreadsFlat) {
    const uint64_t seed = SeedFromEnv("KESTRO_SOAK_SEED", 20261222);
    const uint64_t maxCycles = EnvNumber("KESTRO_SOAK_CYCLES", 3000);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(EnvNumber("KESTRO_SOAK_SECONDS", 100));
    const std::string context = "soak seed " + std::to_string(seed);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Rings and carry-over blobs (up to 4.6 MB) then always come from, and go
    // back to, the system: glibc otherwise raises its threshold after the
    // first free and keeps such blocks in the heap, where they show as
    // resident memory that no object holds.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    Watchdog dog(context, Watchdog::LimitFromEnv(20s));
    Watchdog::Slot& slot = dog.Register("soak");
    const int baseThreads = ThreadCount();
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };

    RecordingListener listener;
    std::vector<Sample> samples;
    uint64_t notices = 0, cycle = 0;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    std::unique_ptr<PatternSource> source;

    for (; cycle < maxCycles && std::chrono::steady_clock::now() < deadline; ++cycle) {
        dog.SetContext(context + ", cycle " + std::to_string(cycle));
        const StreamFormat format = kFormats[pick(std::size(kFormats))];
        const bool toTheEnd = cycle % 100 == 50;
        if (!renderer) {
            Watchdog::Call c(slot, "CreateAudioOutputDevice");
            device = CreateAudioOutputDevice();
            renderer = device->GetRenderer();
            if (pick(2)) device.reset();
        }
        // Open drops the previous stream, so the old source goes after it.
        auto next =
            std::make_unique<PatternSource>(format, format.sampleRate / (toTheEnd ? 10 : 2),
                                            std::vector<uint32_t>{static_cast<uint32_t>(256 + pick(4000))});
        {
            Watchdog::Call c(slot, "Open");
            ASSERT_TRUE(renderer->Open(next.get(), &listener))
                << context << ", cycle " << cycle << ", " << format.Name();
        }
        source = std::move(next);
        {
            Watchdog::Call c(slot, "Play");
            renderer->Play();
        }
        if (toTheEnd) {
            const int before = listener.Notices();
            EXPECT_TRUE(listener.WaitForNotices(before + 1, 5s))
                << context << ", cycle " << cycle << ": no end notice";
            ++notices;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
        }
        const auto seekTo = static_cast<int64_t>(pick(2000000));
        {
            Watchdog::Call c(slot, "Seek");
            renderer->Seek(seekTo);
        }
        if (pick(4) == 0) {
            Watchdog::Call c(slot, "Pause and Play");
            renderer->Pause();
            renderer->Play();
        }
        {
            // From the Seek on the clock counts from the time given.
            Watchdog::Call c(slot, "GetPosition");
            EXPECT_GE(renderer->GetPosition(), seekTo) << context << ", cycle " << cycle;
        }
        // Mostly the device goes; otherwise the next Open closes the stream.
        if (pick(10) < 7) {
            Watchdog::Call c(slot, "Release");
            renderer.reset();
            device.reset();
        }

        if (cycle % 100 == 99) {
            // Measured with no renderer alive, so SDL's audio thread and the
            // feeder are gone and the ring is freed.
            {
                Watchdog::Call c(slot, "Release for the sample");
                renderer.reset();
                device.reset();
            }
            const bool threadsBack = WaitUntil([&] { return ThreadCount() <= baseThreads; }, 5s);
            samples.push_back({cycle + 1, ResidentBytes(), ThreadCount()});
            EXPECT_TRUE(threadsBack) << context << ", after " << cycle + 1 << " cycles: " << ThreadCount()
                                     << " threads, " << baseThreads << " before the first";
            if (HasFailure()) break;
        }
    }
    renderer.reset();
    device.reset();
    source.reset();

    std::printf("%llu cycles (%llu to the end notice); samples (cycles: RSS MiB, threads):\n",
                static_cast<unsigned long long>(cycle), static_cast<unsigned long long>(notices));
    for (const Sample& s : samples)
        std::printf("  %6llu: %7.2f, %d\n", static_cast<unsigned long long>(s.cycle), s.rss / 1048576.0,
                    s.threads);

    EXPECT_TRUE(WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() == 0; }, 5s)) << context;
    EXPECT_TRUE(WaitUntil([] { return FakeAudioFrame::Alive().load() == 0; }, 5s))
        << context << ": " << FakeAudioFrame::Alive().load() << " frames never released";
    ASSERT_GE(samples.size(), 6u) << context << ": too few cycles to judge (" << cycle << ")";
    // A leak raises the floor; caches make spikes. Early: the first third
    // after the warm-up; late: the last third.
    const size_t from = std::min<size_t>(2, samples.size() - 4);
    const size_t third = (samples.size() - from) / 3;
    auto floorOf = [&](size_t begin, size_t end) {
        uint64_t low = UINT64_MAX;
        for (size_t i = begin; i < end; ++i) low = std::min(low, samples[i].rss);
        return low;
    };
    const uint64_t early = floorOf(from, from + third);
    const uint64_t late = floorOf(samples.size() - third, samples.size());
    std::printf("resident floor: %.2f MiB early, %.2f MiB late\n", early / 1048576.0, late / 1048576.0);
    EXPECT_LE(late, early + kRssSlack) << context << ": resident memory's floor grew from "
                                       << early / 1048576.0 << " MiB to " << late / 1048576.0 << " MiB";
}

}  // namespace
