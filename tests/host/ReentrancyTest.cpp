// A host listener that calls back into the renderer from inside
// OnPlaybackEnd (Pause, Play, Open, or releasing the last reference), while
// another host thread calls Pause and Play at the same moment: round after
// round, nothing may deadlock, crash or touch freed memory. Every call runs
// under a watchdog, which aborts with the stuck thread's call and the seed.
//
// KESTRO_TRANSPORT_SEED repeats a run; KESTRO_TRANSPORT_SECONDS sets each
// case's time budget (rounds stop early when it runs out).
#include <gtest/gtest.h>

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
#include "tests/support/HostKit.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

// SDL 2.26 keeps a per-thread record (its error text) for every thread that
// calls it, and frees it only for threads SDL made itself: an Open inside
// OnPlaybackEnd opens SDL's device on the feeder thread, whose record is lost
// when that thread ends (88 + 40 bytes, inside libSDL2; a thread that only
// calls SDL_SetError shows the same). Not ours to free; LeakSanitizer is told
// here so that it keeps reporting everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

uint64_t Seed() {
    static const uint64_t seed = SeedFromEnv("KESTRO_TRANSPORT_SEED", 20261222);
    return seed;
}

// Short streams, so that each round reaches its end notices quickly: 0.2 s of
// 8-bit mono in frames of 50 ms. At a high rate: SDL lets a closing device
// drain for two device buffers (1024 sample frames each), 43 ms at 48 kHz.
const StreamFormat kFormat = U8(1, 48000);
constexpr uint64_t kStreamFrames = 9600;
constexpr uint32_t kFrameSize = 2400;
constexpr int kSourcesPerRound = 4;  // for listeners that open a new stream at each notice
// The listener that releases last waits this many playback bounds for the
// host thread to let go.
constexpr int kListenerWaitsForHosts = 3;

enum class Inside { Pause, Play, Open, ReleaseLast };

struct ReentrancyCase {
    const char* name;
    Inside inside;
    int notices;  // notices a round waits for
};

// One round: a device, its stream, a listener that calls back, and a host
// thread that races it with Pause and Play. Members are declared in the order
// that lets each outlive what uses it: the sources and the listener outlive
// the renderer.
class Round {
public:
    // `listenerLast`: in the release case, the listener waits for the test's
    // and the host thread's references to go before it lets go of its own.
    Round(const ReentrancyCase& c, uint64_t seed, bool listenerLast, Watchdog::Slot& listenerSlot)
        : kind(c), rng(seed), waitForHosts(listenerLast), inListener(listenerSlot) {
        for (int i = 0; i < kSourcesPerRound; ++i)
            sources.push_back(
                std::make_unique<PatternSource>(kFormat, kStreamFrames, std::vector<uint32_t>{kFrameSize}));
        device = CreateAudioOutputDevice();
        renderer = device->GetRenderer();
        control = device->GetRendererControl();
        IAudioRenderer* const raw = renderer.get();
        listener.SetAction([this, raw] { OnEnd(raw); });
    }

    // Opens and plays; runs the host thread until the listener has been told
    // `kind.notices` times (or the bound passes); false if the bound passed.
    bool Run(Watchdog::Slot& main, Watchdog::Slot& hostSlot, std::string& why) {
        {
            Watchdog::Call c(main, "Open");
            if (!renderer->Open(sources[0].get(), &listener)) {
                why = "Open failed";
                return false;
            }
            nextSource = 1;
        }
        {
            Watchdog::Call c(main, "Play");
            renderer->Play();
        }
        // The host thread holds a reference of its own while it calls; in the
        // release case it lets go after a random number of calls, so that
        // either it or the listener releases last.
        boost::intrusive_ptr<IAudioRenderer> hostRef = renderer;
        // Half the rounds let go early, so that the listener often releases last.
        const int hostCalls = std::uniform_int_distribution<int>(0, rng() % 2 ? 3 : 40)(rng);
        const uint64_t hostSeed = rng();
        std::thread host([this, &hostSlot, hostRef, hostCalls, hostSeed]() mutable {
            std::mt19937_64 local(hostSeed);
            for (int i = 0; !done.load(); ++i) {
                if (kind.inside == Inside::ReleaseLast && i >= hostCalls) break;
                {
                    Watchdog::Call c(hostSlot, "Pause");
                    hostRef->Pause();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(local() % 200));
                {
                    Watchdog::Call c(hostSlot, "Play");
                    hostRef->Play();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(local() % 3000));
            }
            // Ends playing, so the stream reaches its notices.
            {
                Watchdog::Call c(hostSlot, "Play");
                hostRef->Play();
            }
            {
                Watchdog::Call c(hostSlot, "Release");
                hostRef.reset();
            }
            hostLetGo = true;
        });
        hostRef.reset();
        if (kind.inside == Inside::ReleaseLast) {
            // From here on only the host thread and the listener hold it.
            std::lock_guard<std::mutex> lock(refsMutex);
            mainLetGo = true;
        }
        const bool reached = listener.WaitForNotices(kind.notices, PlaybackBound());
        done = true;
        host.join();
        if (!reached) {
            why = "only " + std::to_string(listener.Notices()) +
                  " notices; playing: " + (renderer->IsPlaying() ? "yes" : "no") + "; position " +
                  std::to_string(renderer->GetPosition());
            if (failedOpens.load() > 0) {
                why += "; " + std::to_string(failedOpens.load()) +
                       " Open calls in the listener failed, the last on a source asked " +
                       std::to_string(failedOpenCalls.load()) + " times" +
                       (failedOpenExhausted.load() ? ", exhausted" : "");
            }
        }
        return reached;
    }

    // Releases whatever the test still holds; the last release destroys the renderer.
    void Finish() {
        listener.SetAction(nullptr);
        std::lock_guard<std::mutex> lock(refsMutex);
        control.reset();
        renderer.reset();
        device.reset();
    }

    // The renderer was destroyed inside OnPlaybackEnd, on the feeder thread.
    bool ReleasedLastInListener() { return releasedLastHere.load(); }

private:
    // On the feeder thread.
    void OnEnd(IAudioRenderer* raw) {
        switch (kind.inside) {
            case Inside::Pause: {
                Watchdog::Call c(inListener, "Pause in OnPlaybackEnd");
                raw->Pause();
                break;
            }
            case Inside::Play: {
                Watchdog::Call c(inListener, "Play in OnPlaybackEnd");
                raw->Play();
                break;
            }
            case Inside::Open: {
                // Each notice opens the next stream; the host's Play starts it.
                if (nextSource < kSourcesPerRound) {
                    Watchdog::Call c(inListener, "Open in OnPlaybackEnd");
                    PatternSource* const next = sources[nextSource++].get();
                    if (!raw->Open(next, &listener)) {
                        // Told in the round's failure: a fresh source refused
                        // means its first frame went elsewhere.
                        failedOpenCalls = static_cast<int>(next->Calls());
                        failedOpenExhausted = next->Exhausted();
                        ++failedOpens;
                    }
                }
                break;
            }
            case Inside::ReleaseLast: {
                Watchdog::Call c(inListener, "Release in OnPlaybackEnd");
                if (waitForHosts) {
                    // Meanwhile each Play of the host thread sits out its 2 s
                    // bound, as this call holds up the start it would wait
                    // for: 4 s a round here, 8 s under Wine, more on a loaded
                    // machine.
                    WaitUntil(
                        [this] {
                            std::lock_guard<std::mutex> lock(refsMutex);
                            return mainLetGo && hostLetGo.load();
                        },
                        kListenerWaitsForHosts * PlaybackBound());
                }
                std::lock_guard<std::mutex> lock(refsMutex);
                if (mainLetGo) {
                    // Seen before the release: if set, this release is the last.
                    releasedLastHere = hostLetGo.load();
                    control.reset();
                    renderer.reset();
                    device.reset();
                }
                break;
            }
        }
    }

    const ReentrancyCase kind;
    std::mt19937_64 rng;
    const bool waitForHosts;
    Watchdog::Slot& inListener;
    std::vector<std::unique_ptr<PatternSource>> sources;
    int nextSource = 0;  // the feeder thread's, after Run has opened the first stream
    RecordingListener listener;
    std::atomic<bool> done{false};
    std::atomic<int> failedOpens{0};      // Open in the listener returned false
    std::atomic<int> failedOpenCalls{0};  // GetNextFrame calls on the last source it refused
    std::atomic<bool> failedOpenExhausted{false};
    std::atomic<bool> hostLetGo{false};         // the host thread has dropped its reference
    std::atomic<bool> releasedLastHere{false};  // see ReleasedLastInListener
    std::mutex refsMutex;                       // guards the three references below and mainLetGo
    bool mainLetGo = false;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
};

class ReentrancyTest : public ::testing::TestWithParam<ReentrancyCase> {};

TEST_P(ReentrancyTest, ListenerCallsBackWhileAHostThreadPausesAndPlays) {
    const ReentrancyCase& c = GetParam();
    const auto budget = std::chrono::seconds(EnvNumber("KESTRO_TRANSPORT_SECONDS", 3));
    const int maxRounds = 200 / Slowdown();
    // SDL's audio stays initialised across the rounds: one device with no
    // stream keeps the session open. Every round records into the same file,
    // removed however the test ends.
    struct Recording {
        const std::string path;
        ~Recording() { std::remove(path.c_str()); }
    } recording{TempPath(std::string("reentrancy-") + c.name + ".raw")};
    UseDiskDriver(recording.path, 0);
    boost::intrusive_ptr<IAudioOutputDevice> keeper = CreateAudioOutputDevice();

    // Above the listener's wait for the host thread in the release case.
    Watchdog dog("seed " + std::to_string(Seed()) + ", case " + c.name,
                 Watchdog::LimitFromEnv((kListenerWaitsForHosts + 1) * PlaybackBound()));
    Watchdog::Slot& main = dog.Register("main");
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Slot& inListener = dog.Register("listener");

    std::mt19937_64 seeds(Seed() ^ static_cast<uint64_t>(c.inside));
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    int lastInListener = 0;
    for (; rounds < maxRounds && std::chrono::steady_clock::now() - start < budget; ++rounds) {
        const uint64_t roundSeed = seeds();
        dog.SetContext("seed " + std::to_string(Seed()) + ", case " + c.name + ", round " +
                       std::to_string(rounds));
        // Every fourth round, the first included, the listener surely
        // releases last; in the others the race decides who does.
        auto round = std::make_unique<Round>(c, roundSeed, rounds % 4 == 0, inListener);
        std::string why;
        const bool reached = round->Run(main, host, why);
        if (round->ReleasedLastInListener()) ++lastInListener;
        {
            Watchdog::Call call(main, "release");
            round->Finish();
        }
        // The renderer is gone, on whichever thread released it last; only
        // the keeper is left. A notice under way when the test let go keeps
        // the renderer alive until the listener returns, so the listener and
        // the sources are freed only after that.
        const bool gone =
            WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() == 1; }, PlaybackBound());
        ASSERT_TRUE(gone) << "round " << rounds << ": " << SDLManager::Get().GetAudioDeviceCount()
                          << " devices left";
        round.reset();
        ASSERT_TRUE(reached) << "round " << rounds << " (seed " << Seed() << "): " << why;
    }
    // How many rounds fit depends on the machine; one must.
    EXPECT_GE(rounds, 1) << "no round in the time budget";
    std::printf("%s: %d rounds\n", c.name, rounds);
    if (c.inside == Inside::ReleaseLast) {
        std::printf("the last reference went inside OnPlaybackEnd in %d of them\n", lastInListener);
        EXPECT_GE(lastInListener, 1) << "the listener never released the last reference";
    }
    keeper.reset();
}

const ReentrancyCase kCases[] = {
    {"pause", Inside::Pause, 3},
    {"play", Inside::Play, 3},
    {"open", Inside::Open, kSourcesPerRound - 1},
    {"release_last", Inside::ReleaseLast, 1},
};

INSTANTIATE_TEST_SUITE_P(Inside, ReentrancyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReentrancyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
