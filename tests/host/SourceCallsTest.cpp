// The renderer's calls into the host's frame source, whichever thread asks
// for the work behind them (Play's first half, a Seek's rewrite, the
// refills): one at a time, the renderer alive around each, and a source that
// calls back from inside any of them (release, seek, pause and play) gets
// what it asked for. Once Pause has returned, no new call begins until Play.
//
// Each case runs on SDL's disk driver (flat out, recorded: what was heard is
// checked byte for byte) and on its dummy driver (real time).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/SDLManager.h"
#include "tests/support/HostKit.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Action = PatternSource::Action;

const StreamFormat kFormat = S16(2, 44100);
constexpr uint64_t kStreamFrames = 44100;  // one second
// Frames of 512 sample frames: the first half of the ring (half a second)
// takes 43 of them, so calls 1 to 43 are the first half's (call 0 is Open's).
constexpr uint32_t kFrameSize = 512;

struct Driver {
    const char* name;
    bool records;  // the disk driver: the recording is checked
};
const Driver kDrivers[] = {{"disk", true}, {"dummy", false}};
void PrintTo(const Driver& d, std::ostream* out) { *out << d.name; }

// Each test declares its source before its device, so that the renderer is
// gone before the source.
class SourceCallsTest : public ::testing::TestWithParam<Driver> {
protected:
    ~SourceCallsTest() override { SetEnv("SDL_AUDIODRIVER", "disk"); }

    static std::string Name() {
        return DiskDevice::FileName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    static std::unique_ptr<DiskDevice> MakeDevice(const std::string& suffix = "") {
        return std::make_unique<DiskDevice>(Name() + suffix, GetParam().name);
    }
    static bool DeviceGone(const DiskDevice& dev) {
        return WaitUntil([&] { return Player::SDLManager::Get().GetAudioDeviceCount() <= dev.devicesBefore; },
                         PlaybackBound());
    }
    static void ExpectSoundEndsWith(DiskDevice& dev, const std::vector<uint8_t>& handedOut, size_t tail) {
        const std::vector<uint8_t> rec = dev.Finish();
        if (GetParam().records) {
            EXPECT_TRUE(SoundEndsWith(rec, handedOut, tail));
        }
    }
    static void ExpectWholeStream(DiskDevice& dev, const PatternSource& source) {
        const std::vector<uint8_t> rec = dev.Finish();
        if (!GetParam().records) return;
        const RecordingCheck r = RecordingCheck::Whole(rec, source.HandedOut(), kFormat);
        EXPECT_TRUE(r.Clean()) << r.Describe();
    }

    Watchdog dog{Name(), Watchdog::LimitFromEnv(std::chrono::seconds(30 * Slowdown()))};
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Call body{host, "test body"};
    RecordingListener listener;
};

// The source holds the host's last reference and drops it inside a call
// made for Play's first half: the renderer is destroyed once that fill is
// over, Play returns, and nothing calls the source after the release.
TEST_P(SourceCallsTest, LastReleaseInsideACallForPlaysFirstHalf) {
    PatternSource source(kFormat, kStreamFrames, {kFrameSize});
    const std::unique_ptr<DiskDevice> dev = MakeDevice();
    auto held = std::make_shared<boost::intrusive_ptr<Player::IAudioRenderer>>(dev->renderer);
    std::atomic<bool> given{false};
    std::atomic<size_t> releasedAt{0};
    std::atomic<size_t> callsAfter{0};
    source.SetHook([&, held](size_t call) {
        if (releasedAt != 0) {
            ++callsAfter;
        } else if (call == 30 && given) {
            releasedAt = call;
            held->reset();  // the last one
        }
        return Action::Give;
    });
    Player::IAudioRenderer* const renderer = dev->renderer.get();
    ASSERT_TRUE(renderer->Open(&source, &listener));
    dev->control.reset();
    dev->device.reset();
    dev->renderer.reset();
    given = true;
    {
        Watchdog::Call c(host, "Play");
        renderer->Play();
    }
    ASSERT_TRUE(DeviceGone(*dev)) << "the renderer was never destroyed";
    std::this_thread::sleep_for(kSettleWindow);
    EXPECT_EQ(releasedAt, 30u);
    EXPECT_EQ(callsAfter, 0u) << "the source was called after the last reference went";
}

// A Seek made by the source inside a call for Play's first half, or for the
// rewrite after a host's Seek, plays on from the new position to its end.
// (The first call after the host's Seek may also be a refill's that comes
// just before it: then the host's Seek comes second, and that position plays
// on.)
struct SeekCase {
    const char* name;
    bool afterHostSeek;  // inside the first call after a host's Seek; else at call 5 (Play's first half)
    int64_t endAtLeast;  // the position at the end notice after the seeks
};
const SeekCase kSeekCases[] = {{"InPlaysFirstHalf", false, 2400000}, {"InAHostSeeksRewrite", true, 1400000}};

TEST_P(SourceCallsTest, SeekInsideAnyCallPlaysOnFromTheNewPosition) {
    for (const SeekCase& c : kSeekCases) {
        SCOPED_TRACE(c.name);
        RecordingListener ends;
        // Two seconds: the stream is far from its end when the host seeks.
        PatternSource source(kFormat, 2 * kStreamFrames, {kFrameSize});
        const std::unique_ptr<DiskDevice> dev = MakeDevice(std::string("-") + c.name);
        Player::IAudioRenderer* const renderer = dev->renderer.get();
        std::atomic<bool> armed{!c.afterHostSeek};
        std::atomic<bool> sought{false};
        source.SetHook([&, renderer](size_t call) {
            if (!armed || (!c.afterHostSeek && call != 5) || sought.exchange(true)) return Action::Give;
            source.Reposition(kStreamFrames * 3 / 2);  // half a second left
            renderer->Seek(2000000);
            return Action::Give;
        });
        // Only a notice after the seeks counts (not one of the stream before).
        std::atomic<bool> endAfterSeek{false};
        ends.SetAction([&, renderer] {
            if (sought && renderer->GetPosition() >= c.endAtLeast) endAfterSeek = true;
        });
        ASSERT_TRUE(renderer->Open(&source, &ends));
        {
            Watchdog::Call w(host, "Play");
            ASSERT_TRUE(renderer->Play());
        }
        if (c.afterHostSeek) {
            ASSERT_TRUE(WaitUntil([&] { return source.Calls() > 50; }, PlaybackBound()));
            Watchdog::Call w(host, "Seek");
            source.Reposition(kStreamFrames / 4);
            armed = true;
            renderer->Seek(1000000);
        }
        ASSERT_TRUE(WaitUntil([&] { return endAfterSeek.load(); }, PlaybackBound()))
            << "no end notice: playback stalled after the seek (position " << renderer->GetPosition() << ")";
        EXPECT_TRUE(sought);
        ends.SetAction(nullptr);
        ExpectSoundEndsWith(*dev, source.HandedOut(), 4096);
    }
}

// Pause and Play from inside a call for Play's first half (once, or every
// seventh call all along): neither waits for itself, the host's Play returns
// without waiting out a bound, and the stream plays whole.
TEST_P(SourceCallsTest, PauseAndPlayInsideACallForPlaysFirstHalfWaitForNothing) {
    for (const size_t every : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(every == 0 ? "once, at call 5" : "every 7th call");
        RecordingListener ends;
        PatternSource source(kFormat, kStreamFrames, {kFrameSize});
        const std::unique_ptr<DiskDevice> dev = MakeDevice("-" + std::to_string(every));
        Player::IAudioRenderer* const renderer = dev->renderer.get();
        source.SetHook([&, renderer](size_t call) {
            if (every == 0 ? call == 5 : call > 0 && call % every == 0) {
                renderer->Pause();
                renderer->Play();
            }
            return Action::Give;
        });
        ASSERT_TRUE(renderer->Open(&source, &ends));
        const auto before = std::chrono::steady_clock::now();
        {
            Watchdog::Call w(host, "Play");
            ASSERT_TRUE(renderer->Play());
        }
        // A hang guard well below the renderer's 2 s bounds, which a Play
        // waiting for itself would run out.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "Play waited for a call it made itself";
        // (With a Pause every seventh call the source itself may have paused.)
        if (every == 0) {
            EXPECT_TRUE(renderer->IsPlaying());
        }
        ASSERT_TRUE(ends.WaitForNotices(1, PlaybackBound())) << "no end notice";
        ExpectWholeStream(*dev, source);
    }
}

// A source that takes 3 ms a call while a host thread seeks every 5 ms:
// never two calls under way at once, and the stream plays on after the
// storm.
TEST_P(SourceCallsTest, NoTwoCallsAtOnceUnderAHostSeekStorm) {
    PatternSource source(kFormat, kStreamFrames, {4096});
    const std::unique_ptr<DiskDevice> dev = MakeDevice();
    Player::IAudioRenderer& renderer = *dev->renderer;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    source.SetHook([&](size_t) {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        SleepAtLeast(3ms);  // a decoder's work
        --inside;
        return Action::Give;
    });
    ASSERT_TRUE(renderer.Open(&source, &listener));
    ASSERT_TRUE(renderer.Play());
    for (int i = 0; i < 100 / Slowdown(); ++i) {
        Watchdog::Call c(host, "Seek");
        source.Reposition(0);
        renderer.Seek(0);
        SleepAtLeast(5ms);
    }
    EXPECT_EQ(mostInside.load(), 1) << "the source was entered on two threads at once";
    EXPECT_TRUE(listener.WaitForNotices(1, PlaybackBound())) << "no end notice after the storm";
}

// A source that takes 3 s in one call, paused meanwhile: Pause returns at its
// bound, the call under way ends, and no new call begins until Play; then
// the stream plays on, nothing lost.
TEST_P(SourceCallsTest, NoNewCallAfterPauseReturnsUntilPlay) {
    PatternSource source(kFormat, kStreamFrames, {kFrameSize});
    const std::unique_ptr<DiskDevice> dev = MakeDevice();
    Player::IAudioRenderer& renderer = *dev->renderer;
    std::atomic<bool> slowInside{false};
    std::atomic<bool> slowLeft{false};
    source.SetHook([&](size_t call) {
        if (call == 60) {
            slowInside = true;
            SleepAtLeast(3s);
            slowLeft = true;
        }
        return Action::Give;
    });
    ASSERT_TRUE(renderer.Open(&source, &listener));
    ASSERT_TRUE(renderer.Play());
    ASSERT_TRUE(WaitUntil([&] { return slowInside.load(); }, PlaybackBound()));
    {
        Watchdog::Call c(host, "Pause");
        renderer.Pause();
    }
    const size_t callsAtPause = source.Calls();
    EXPECT_FALSE(renderer.IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return slowLeft.load(); }, PlaybackBound()));
    std::this_thread::sleep_for(kSettleWindow * Slowdown());
    EXPECT_EQ(source.Calls(), callsAtPause) << "calls into the source began while paused";
    {
        Watchdog::Call c(host, "Play");
        renderer.Play();
    }
    ASSERT_TRUE(listener.WaitForNotices(1, PlaybackBound())) << "no end notice after Play";
    ExpectWholeStream(*dev, source);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SourceCallsTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
