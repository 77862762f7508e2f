// Many host threads drive one renderer with random calls while other threads
// create and destroy devices; between these rounds a single thread plays a
// whole stream and the recording must hold exactly the bytes handed out.
//
// SDL's single device is one per process, so an Open on one renderer closes
// the device of another: in the random rounds an Open may fail and a stream
// may go silent. That is expected; a hang, a crash, a race, or a position
// before the time a thread's own renderer was sought to, is not.
//
// KESTRO_STRESS_SEED repeats a run (the seed is printed at the start and in
// every failure); KESTRO_STRESS_SECONDS sets the length of each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/SDLManager.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/PatternSource.h"
#include "tests/support/ProcStats.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

uint64_t Seed() {
    static const uint64_t seed = SeedFromEnv("KESTRO_STRESS_SEED", 20261222);
    return seed;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kDefaultSeconds = 3;  // sanitizers run everything 3-10x slower
#else
constexpr uint64_t kDefaultSeconds = 5;
#endif

std::chrono::milliseconds TestLength() {
    return std::chrono::seconds(EnvNumber("KESTRO_STRESS_SECONDS", kDefaultSeconds));
}

std::string SeedText(int round = -1) {
    return "seed " + std::to_string(Seed()) +
           (round >= 0 ? ", round " + std::to_string(round) : std::string());
}

// Pattern frames for ever, in runs of about a second of audio followed by a
// few empty answers, so that streams reach their end (and the end notice
// comes) and then go on. Keeps nothing: flat-out play hands out far more than
// a test could hold.
class EndlessSource : public IAudioFrameSource {
public:
    EndlessSource(StreamFormat f, uint64_t seed) : format(f), rng(seed) {}

    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (gapLeft > 0) {
            --gapLeft;
            return nullptr;
        }
        const uint32_t count = std::uniform_int_distribution<uint32_t>(0, format.sampleRate / 8)(rng);
        const uint64_t first = next;
        next += count;
        if (next - runStart > format.sampleRate) {
            runStart = next;
            gapLeft = std::uniform_int_distribution<int>(0, 4)(rng);
        }
        return FakeAudioFrame::Make(format, count, MakePattern(format, first, count));
    }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    const StreamFormat format;
    std::mutex mutex;
    std::mt19937_64 rng;    // guarded by mutex
    uint64_t next = 0;      // guarded by mutex
    uint64_t runStart = 0;  // guarded by mutex
    int gapLeft = 0;        // guarded by mutex
    RefCountImpl refCount;
};

// The renderer that the host threads share. A "release" swaps in a new
// device's renderer; the old one is destroyed on whichever thread drops the
// last copy, possibly inside a call of another thread that still holds one.
class SharedRenderer {
public:
    struct Refs {
        boost::intrusive_ptr<IAudioRenderer> renderer;
        boost::intrusive_ptr<IAudioRendererControl> control;
    };

    Refs Get() {
        std::lock_guard<std::mutex> lock(mutex);
        return {renderer, control};
    }
    // The new device is made outside the lock: creation may take a while.
    void Replace(bool keepDevice) {
        boost::intrusive_ptr<IAudioOutputDevice> fresh = CreateAudioOutputDevice();
        Refs refs{fresh->GetRenderer(), fresh->GetRendererControl()};
        if (!keepDevice) fresh.reset();
        boost::intrusive_ptr<IAudioOutputDevice> oldDevice;
        Refs old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            oldDevice.swap(device);
            device.swap(fresh);
            old.renderer.swap(renderer);
            old.control.swap(control);
            renderer = refs.renderer;
            control = refs.control;
        }
        // The old references go here, outside the lock.
    }
    void DropDevice() {
        boost::intrusive_ptr<IAudioOutputDevice> old;
        std::lock_guard<std::mutex> lock(mutex);
        old.swap(device);
    }
    void Clear() {
        boost::intrusive_ptr<IAudioOutputDevice> oldDevice;
        Refs old;
        std::lock_guard<std::mutex> lock(mutex);
        oldDevice.swap(device);
        old.renderer.swap(renderer);
        old.control.swap(control);
    }

private:
    std::mutex mutex;
    boost::intrusive_ptr<IAudioOutputDevice> device;      // guarded by mutex; may be empty
    boost::intrusive_ptr<IAudioRenderer> renderer;        // guarded by mutex
    boost::intrusive_ptr<IAudioRendererControl> control;  // guarded by mutex
};

// Sources and listeners outlive every renderer of a test: renderers hold them
// as plain pointers.
struct HostObjects {
    std::vector<boost::intrusive_ptr<EndlessSource>> sources;
    std::vector<boost::intrusive_ptr<RecordingListener>> listeners;
};

const StreamFormat kChaosFormats[] = {S16(2, 44100), U8(1, 11025), F32(6, 48000), S32(1, 22050),
                                      S16(8, 8000)};

// One host thread's random calls on the shared renderer.
void HostThread(SharedRenderer& shared, HostObjects& host, Watchdog::Slot& slot, uint64_t seed,
                std::atomic<bool>& stop) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    while (!stop.load()) {
        SharedRenderer::Refs refs = shared.Get();
        if (!refs.renderer) {
            Watchdog::Call c(slot, "Replace");
            shared.Replace(true);
            continue;
        }
        const int op = pick(100);
        if (op < 8) {
            Watchdog::Call c(slot, "Open");
            refs.renderer->Open(host.sources[pick(static_cast<int>(host.sources.size()))].get(),
                                host.listeners[pick(static_cast<int>(host.listeners.size()))].get());
        } else if (op < 24) {
            Watchdog::Call c(slot, "Play");
            EXPECT_TRUE(refs.renderer->Play()) << SeedText();
        } else if (op < 36) {
            Watchdog::Call c(slot, "Pause");
            refs.renderer->Pause();
        } else if (op < 45) {
            Watchdog::Call c(slot, "Seek");
            refs.renderer->Seek(std::uniform_int_distribution<int64_t>(0, 10000000)(rng));
        } else if (op < 52) {
            Watchdog::Call c(slot, "SetVolume");
            refs.control->SetVolume(pick(161) - 30);
        } else if (op < 56) {
            Watchdog::Call c(slot, "GetVolume");
            refs.control->GetVolume();
        } else if (op < 70) {
            // Only that it returns under the watchdog: the other threads'
            // Seeks and Opens race with it, so no value is wrong.
            Watchdog::Call c(slot, "GetPosition");
            refs.renderer->GetPosition();
        } else if (op < 80) {
            Watchdog::Call c(slot, "IsPlaying");
            refs.renderer->IsPlaying();
        } else if (op < 83) {
            Watchdog::Call c(slot, "ReleaseRenderer");
            refs = {};
            shared.Replace(pick(2) == 0);
        } else if (op < 85) {
            Watchdog::Call c(slot, "ReleaseDevice");
            shared.DropDevice();
        } else if (op < 88) {
            // Dropping the copy here may release the renderer's last reference.
            Watchdog::Call c(slot, "DropCopy");
            refs = {};
        } else {
            Watchdog::Call c(slot, "Sleep");
            std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
        }
    }
}

// Creates devices, plays a little on each and releases them, in random order.
void ChurnThread(HostObjects& host, Watchdog::Slot& slot, uint64_t seed, std::atomic<bool>& stop) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    while (!stop.load()) {
        boost::intrusive_ptr<IAudioOutputDevice> device;
        {
            Watchdog::Call c(slot, "CreateAudioOutputDevice");
            device = CreateAudioOutputDevice();
        }
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        if (pick(3) == 0) {
            Watchdog::Call c(slot, "ReleaseDeviceFirst");
            device.reset();
        }
        if (pick(4) != 0) {
            {
                Watchdog::Call c(slot, "Open");
                renderer->Open(host.sources[pick(static_cast<int>(host.sources.size()))].get(),
                               host.listeners[pick(static_cast<int>(host.listeners.size()))].get());
            }
            if (pick(3) != 0) {
                Watchdog::Call c(slot, "Play");
                renderer->Play();
            }
            int64_t sought = 0;  // a new renderer's clock starts from 0
            if (pick(2) == 0) {
                Watchdog::Call c(slot, "Seek");
                sought = pick(1000000);
                renderer->Seek(sought);
            }
            {
                Watchdog::Call c(slot, "Sleep");
                std::this_thread::sleep_for(std::chrono::microseconds(pick(2000)));
            }
            {
                // This renderer is this thread's alone: its clock counts from
                // the Seek's time on, whatever the other threads' devices do.
                Watchdog::Call c(slot, "GetPosition");
                EXPECT_GE(renderer->GetPosition(), sought) << SeedText();
            }
            if (pick(2) == 0) {
                Watchdog::Call c(slot, "Pause");
                renderer->Pause();
            }
        }
        {
            Watchdog::Call c(slot, "Release");
            renderer.reset();
            device.reset();
        }
    }
}

// A listener that calls back into the shared renderer from inside the notice.
void ArmReentrantListener(RecordingListener& listener, SharedRenderer& shared, HostObjects& host,
                          Watchdog::Slot& slot, uint64_t seed) {
    auto counter = std::make_shared<std::atomic<uint64_t>>(seed);
    listener.SetAction([&shared, &host, &slot, counter] {
        const uint64_t n = counter->fetch_add(0x9E3779B97F4A7C15ull);
        SharedRenderer::Refs refs = shared.Get();
        if (!refs.renderer) return;
        switch ((n >> 33) % 6) {
            case 0: {
                Watchdog::Call c(slot, "OnPlaybackEnd:Pause");
                refs.renderer->Pause();
                break;
            }
            case 1: {
                Watchdog::Call c(slot, "OnPlaybackEnd:Play");
                refs.renderer->Play();
                break;
            }
            case 2: {
                Watchdog::Call c(slot, "OnPlaybackEnd:Seek");
                refs.renderer->Seek(0);
                break;
            }
            case 3: {
                Watchdog::Call c(slot, "OnPlaybackEnd:Open");
                refs.renderer->Open(host.sources[(n >> 20) % host.sources.size()].get(),
                                    host.listeners[(n >> 24) % host.listeners.size()].get());
                break;
            }
            case 4: {
                Watchdog::Call c(slot, "OnPlaybackEnd:GetPosition");
                refs.renderer->GetPosition();
                break;
            }
            default:
                break;
        }
        // Dropping `refs` may release the last reference, on the feeder thread.
    });
}

// Waits until no device of the library is alive: every renderer is gone.
bool AllDevicesGone(std::chrono::milliseconds timeout) {
    return WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() == 0; }, timeout);
}

struct SerialCase {
    StreamFormat format;
    uint64_t frames;
    std::vector<uint32_t> sizes;
};

SerialCase RandomSerialCase(std::mt19937_64& rng) {
    static const StreamFormat formats[] = {S16(2, 44100), U8(1, 11025),  U8(2, 22050), S16(1, 11025),
                                           S32(2, 48000), F32(1, 44100), F32(8, 8000), S16(6, 32000)};
    SerialCase c;
    c.format = formats[std::uniform_int_distribution<size_t>(0, std::size(formats) - 1)(rng)];
    c.frames = c.format.sampleRate * std::uniform_int_distribution<uint64_t>(20, 90)(rng) / 100;
    const int n = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < n; ++i)
        c.sizes.push_back(std::uniform_int_distribution<uint32_t>(1, c.format.sampleRate / 2)(rng));
    return c;
}

// One thread: Open, Play, wait for the end notice, release; then the
// recording must hold every handed-out byte once and in order.
void SerialSegment(const SerialCase& c, int round, Watchdog::Slot& slot) {
    SCOPED_TRACE(SeedText(round) + ", " + c.format.Name() + ", " + std::to_string(c.frames) + " frames");
    const std::string path = TempPath("stress-serial-" + std::to_string(round) + ".raw");
    // Flat out: late refills show as silence in the recording, which the
    // check allows; lost, repeated or reordered bytes it does not.
    UseDiskDriver(path, 0);
    PatternSource source(c.format, c.frames, c.sizes);
    RecordingListener listener;
    {
        boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        bool opened;
        {
            Watchdog::Call call(slot, "serial:Open");
            opened = renderer->Open(&source, &listener);
        }
        ASSERT_TRUE(opened);
        {
            Watchdog::Call call(slot, "serial:Play");
            renderer->Play();
        }
        EXPECT_TRUE(listener.WaitForNotices(1, 15s)) << "no end notice";
        Watchdog::Call call(slot, "serial:Release");
        renderer.reset();
        device.reset();
    }
    // A notice under way keeps the renderer past the last Release: the
    // source and the listener on this stack must outlive it.
    EXPECT_TRUE(AllDevicesGone(10s)) << SeedText(round) << ": the renderer outlived its last reference";
    const std::vector<uint8_t> recording = ReadFile(path);
    std::remove(path.c_str());
    const RecordingCheck r = RecordingCheck::Whole(recording, source.HandedOut(), c.format);
    EXPECT_TRUE(r.Clean()) << r.Describe();
}

class RendererStress : public ::testing::Test {
protected:
    void SetUp() override { Seed(); }
    // Call once the test's own threads (the watchdog's) run: what the library
    // starts must be gone again by the end.
    void TakeBaseline() { baselineThreads = ThreadCount(); }
    // After a test every renderer is gone, with its threads and frames.
    void ExpectNothingLeft() {
        EXPECT_TRUE(AllDevicesGone(10s))
            << SeedText() << ": " << SDLManager::Get().GetAudioDeviceCount() << " devices still alive";
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baselineThreads; }, 10s))
            << SeedText() << ": " << ThreadCount() << " threads, " << baselineThreads << " before the test";
        EXPECT_TRUE(WaitUntil([] { return FakeAudioFrame::Alive().load() == 0; }, 10s))
            << SeedText() << ": " << FakeAudioFrame::Alive().load() << " frames never released";
    }
    int baselineThreads = 0;
};

TEST_F(RendererStress, RandomCallsFromManyThreadsNeverHangAndSerialPlayStaysBitExact) {
    Watchdog dog(SeedText(), Watchdog::LimitFromEnv(20s));
    TakeBaseline();
    constexpr int kHostThreads = 4;
    constexpr int kChurnThreads = 2;
    std::vector<Watchdog::Slot*> hostSlots, churnSlots, listenerSlots;
    for (int i = 0; i < kHostThreads; ++i) hostSlots.push_back(&dog.Register("host-" + std::to_string(i)));
    for (int i = 0; i < kChurnThreads; ++i) churnSlots.push_back(&dog.Register("churn-" + std::to_string(i)));
    Watchdog::Slot& serialSlot = dog.Register("serial");

    std::mt19937_64 rng(Seed());
    const auto deadline = std::chrono::steady_clock::now() + TestLength();
    int round = 0;
    do {
        dog.SetContext(SeedText(round));
        {
            SharedRenderer shared;
            HostObjects host;
            for (int i = 0; i < 3; ++i) {
                host.sources.emplace_back(
                    new EndlessSource(kChaosFormats[rng() % std::size(kChaosFormats)], rng()));
                host.listeners.emplace_back(new RecordingListener);
                listenerSlots.push_back(
                    &dog.Register("listener-" + std::to_string(round) + "-" + std::to_string(i)));
                ArmReentrantListener(*host.listeners.back(), shared, host, *listenerSlots.back(), rng());
            }
            // The random rounds play flat out into nowhere.
            UseDiskDriver(NullDevicePath(), 0);
            shared.Replace(true);
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < kHostThreads; ++i)
                threads.emplace_back(HostThread, std::ref(shared), std::ref(host), std::ref(*hostSlots[i]),
                                     rng(), std::ref(stop));
            for (int i = 0; i < kChurnThreads; ++i)
                threads.emplace_back(ChurnThread, std::ref(host), std::ref(*churnSlots[i]), rng(),
                                     std::ref(stop));
            std::this_thread::sleep_for(700ms);
            stop = true;
            for (std::thread& t : threads) t.join();
            shared.Clear();
            // A listener may still hold the last reference for a moment.
            ASSERT_TRUE(AllDevicesGone(20s)) << SeedText(round) << ": renderers outlived the round";
            // Silence the listeners before the sources and listeners go.
            for (auto& l : host.listeners) l->SetAction(nullptr);
        }
        SerialSegment(RandomSerialCase(rng), round, serialSlot);
        if (HasFailure()) break;
        ++round;
    } while (std::chrono::steady_clock::now() < deadline || round < 2);
    std::printf("%d rounds\n", round);
    ExpectNothingLeft();
}

TEST_F(RendererStress, DevicesCreatedAndDestroyedFromManyThreadsLeaveNothingBehind) {
    Watchdog dog(SeedText(), Watchdog::LimitFromEnv(20s));
    TakeBaseline();
    HostObjects host;
    std::mt19937_64 rng(Seed() + 1);
    for (int i = 0; i < 4; ++i) {
        host.sources.emplace_back(new EndlessSource(kChaosFormats[rng() % std::size(kChaosFormats)], rng()));
        host.listeners.emplace_back(new RecordingListener);
    }
    UseDiskDriver(NullDevicePath(), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(ChurnThread, std::ref(host),
                             std::ref(dog.Register("churn-" + std::to_string(i))), rng(), std::ref(stop));
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(TestLength(), 2s));
    stop = true;
    for (std::thread& t : threads) t.join();
    ExpectNothingLeft();
}

}  // namespace
