// A host whose frame source calls back into the renderer from inside
// GetNextFrame, on the renderer's own thread: it drops the last reference,
// opens the next file (a host chaining files), pauses while a host thread
// pauses too, or seeks. The renderer must neither crash, nor free what the
// refill in progress still uses, nor deadlock; and what it then plays must be
// what the host asked for. Through the real sound output on SDL's disk driver
// running flat out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/SDLManager.h"
#include "tests/support/HostKit.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Action = PatternSource::Action;

const StreamFormat kFormat = S16(2, 44100);
constexpr uint64_t kStreamFrames = 44100 * 2;  // two seconds

class ReentrantSourceTest : public ::testing::Test {
protected:
    std::string Name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    // Sets `hook` to run at every call of `source` made on a thread other
    // than the test's: the renderer's feeder (Open and Play call it on the
    // test's own thread).
    void OnFeeder(PatternSource& source, std::function<void(size_t call)> hook) {
        const std::thread::id test = std::this_thread::get_id();
        source.SetHook([test, hook = std::move(hook)](size_t call) {
            if (std::this_thread::get_id() != test) hook(call);
            return Action::Give;
        });
    }

    Watchdog dog{Name(), Watchdog::LimitFromEnv(std::chrono::seconds(25 * Slowdown()))};
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Call body{host, "test body"};
    RecordingListener listener;
};

// The source holds the host's last reference and drops it from inside
// GetNextFrame: the refill in progress finishes on a renderer that is still
// alive, which is destroyed once it is done, and nothing calls the source
// after that.
TEST_F(ReentrantSourceTest, SourceThatReleasesTheLastReferenceDoesNotPullTheRendererFromUnderTheRefill) {
    PatternSource source(kFormat, kStreamFrames, {1024});
    DiskDevice dev("reentrant-release");
    struct Held {
        boost::intrusive_ptr<Player::IAudioOutputDevice> device;
        boost::intrusive_ptr<Player::IAudioRenderer> renderer;
        boost::intrusive_ptr<Player::IAudioRendererControl> control;
    };
    auto held = std::make_shared<Held>(Held{dev.device, dev.renderer, dev.control});
    std::atomic<size_t> releasedAt{0};
    std::atomic<size_t> callsAfter{0};
    std::atomic<bool> given{false};  // the test holds no reference any more
    OnFeeder(source, [held, &releasedAt, &callsAfter, &given](size_t call) {
        if (releasedAt != 0) {
            ++callsAfter;
            return;
        }
        if (call < 20 || !given) return;
        releasedAt = call;
        held->control.reset();
        held->device.reset();
        held->renderer.reset();  // the last one
    });
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    dev.control.reset();
    dev.device.reset();
    dev.renderer.reset();
    given = true;

    ASSERT_TRUE(
        WaitUntil([&] { return Player::SDLManager::Get().GetAudioDeviceCount() <= dev.devicesBefore; },
                  PlaybackBound()))
        << "the renderer was never destroyed";
    std::this_thread::sleep_for(kSettleWindow);
    EXPECT_NE(releasedAt, 0u);
    EXPECT_EQ(callsAfter, 0u) << "the source was called after the last reference went";
}

// A host chaining files opens the next one from inside GetNextFrame and
// plays it: the refill under way leaves the new stream alone, and the new
// stream plays whole, from its first byte, to its end notice.
TEST_F(ReentrantSourceTest, SourceThatOpensTheNextFileInsideGetNextFrameGetsTheWholeNextFilePlayed) {
    PatternSource first(kFormat, kStreamFrames, {1024});
    PatternSource second(kFormat, kStreamFrames / 2, {700});
    DiskDevice dev("reentrant-open");
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    std::atomic<int> opened{-1};
    OnFeeder(first, [&, renderer](size_t call) {
        if (call < 30 || opened != -1) return;
        opened = renderer->Open(&second, &listener) ? 1 : 0;
        renderer->Play();
    });
    ASSERT_TRUE(dev.renderer->Open(&first, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(listener.WaitForNotices(1, PlaybackBound())) << "no end notice for the second file";
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(second.Exhausted());
    const std::vector<uint8_t> rec = dev.Finish();
    // Each Open starts the recording afresh: it holds the second file only.
    const RecordingCheck r = RecordingCheck::Whole(rec, second.HandedOut(), kFormat);
    EXPECT_TRUE(r.Clean()) << r.Describe();
}

// A host thread opens the next file while the renderer's thread is inside
// the old source: once that call returns, the refill under way takes nothing
// more from the old source. Frames it took would go into the old ring, which
// nobody plays, and the host would never see them again.
TEST_F(ReentrantSourceTest, OpenWhileTheRefillIsInsideTheSourceTakesNoMoreFramesFromTheOldOne) {
    PatternSource first(kFormat, kStreamFrames, {256});
    PatternSource second(kFormat, kStreamFrames / 4, {1024});
    DiskDevice dev("open-during-refill");
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    std::atomic<bool> opening{false};
    std::atomic<int> heldCall{-1};
    std::atomic<size_t> callsAfter{0};
    OnFeeder(first, [&, renderer](size_t call) {
        if (heldCall >= 0) {
            ++callsAfter;
            return;
        }
        if (call < 20) return;
        heldCall = static_cast<int>(call);
        // Held until Open has begun to take the feeder out (the sound stops
        // then): the rest of this refill meets an Open under way.
        WaitUntil([&] { return opening && !renderer->IsPlaying(); }, PlaybackBound());
    });
    ASSERT_TRUE(dev.renderer->Open(&first, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(WaitUntil([&] { return heldCall >= 0; }, PlaybackBound())) << "the source was never held";
    opening = true;
    EXPECT_TRUE(dev.renderer->Open(&second, &listener));
    EXPECT_EQ(callsAfter, 0u) << "the refill under way went on taking the old source's frames";
}

// The source pauses (and plays again) from inside GetNextFrame while a host
// thread pauses and plays: neither waits for a lock the other holds, and
// the stream plays whole, in order.
TEST_F(ReentrantSourceTest, SourceThatPausesWhileAHostThreadPausesDeadlocksNeither) {
    PatternSource source(kFormat, kStreamFrames, {512});
    DiskDevice dev("reentrant-pause");
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    std::atomic<size_t> inside{0};
    OnFeeder(source, [&, renderer](size_t) {
        renderer->Pause();
        renderer->Play();
        ++inside;
    });
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    Watchdog::Slot& other = dog.Register("pausing host thread");
    std::atomic<bool> stop{false};
    std::thread pauser([&] {
        while (!stop) {
            {
                Watchdog::Call c(other, "Pause");
                renderer->Pause();
            }
            Watchdog::Call c(other, "Play");
            renderer->Play();
        }
    });
    const bool ended = listener.WaitForNotices(1, PlaybackBound());
    stop = true;
    pauser.join();
    ASSERT_TRUE(ended);
    EXPECT_GT(inside, 0u);
    const std::vector<uint8_t> rec = dev.Finish();
    const RecordingCheck r = RecordingCheck::Whole(rec, source.HandedOut(), kFormat);
    EXPECT_TRUE(r.Clean()) << r.Describe();
}

// The host drops its last reference while the renderer's thread is inside
// GetNextFrame, and the source pauses and plays there (as in the test
// above): the renderer being destroyed starts no new thread for that Play,
// so the pass the release waits for is the last to call the source.
TEST_F(ReentrantSourceTest, SourceThatPlaysWhileTheLastReleaseWaitsStartsNoNewFeeder) {
    PatternSource source(kFormat, kStreamFrames, {1024});
    DiskDevice dev("reentrant-release-play");
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    std::atomic<bool> inside{false};     // the feeder waits in GetNextFrame for the release
    std::atomic<bool> releasing{false};  // the test thread drops its references
    std::atomic<bool> played{false};
    std::atomic<bool> stoppedSeen{false};
    std::mutex callersMutex;
    std::thread::id feeder;                // the thread inside GetNextFrame
    std::vector<std::thread::id> callers;  // threads that called the source after that Play
    OnFeeder(source, [&, renderer](size_t call) {
        if (played) {
            std::lock_guard<std::mutex> lock(callersMutex);
            callers.push_back(std::this_thread::get_id());
            return;
        }
        if (call < 20) return;
        {
            std::lock_guard<std::mutex> lock(callersMutex);
            feeder = std::this_thread::get_id();
        }
        inside = true;
        // Until the release has taken this thread out: it stops the buffer.
        stoppedSeen = WaitUntil([&] { return releasing && !renderer->IsPlaying(); }, PlaybackBound());
        played = true;  // before: the Play may call the source from here
        renderer->Pause();
        renderer->Play();
    });
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, PlaybackBound()));
    releasing = true;
    dev.Release();
    EXPECT_TRUE(stoppedSeen);
    EXPECT_TRUE(played);
    std::lock_guard<std::mutex> lock(callersMutex);
    const auto others =
        std::count_if(callers.begin(), callers.end(), [&](std::thread::id c) { return c != feeder; });
    EXPECT_EQ(others, 0) << "calls into the source from threads started after the last release";
}

// The source seeks from inside GetNextFrame, repositioning itself as a host
// does: nothing crashes, and the stream goes on to its end notice from the
// new position, nothing of the old one played after the seek's frames.
TEST_F(ReentrantSourceTest, SourceThatSeeksInsideGetNextFrameGoesOnFromTheNewPosition) {
    PatternSource source(kFormat, kStreamFrames, {1024});
    DiskDevice dev("reentrant-seek");
    Player::IAudioRenderer* const renderer = dev.renderer.get();
    std::atomic<bool> sought{false};
    OnFeeder(source, [&, renderer](size_t call) {
        if (call < 25 || sought.exchange(true)) return;
        source.Reposition(kStreamFrames / 2);
        renderer->Seek(1000000);
    });
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(listener.WaitForNotices(1, PlaybackBound()));
    EXPECT_TRUE(sought);
    EXPECT_GE(renderer->GetPosition(), 1000000 + 900000);
    // After the seek the source hands out the second half of the pattern.
    const std::vector<uint8_t> rec = dev.Finish();
    EXPECT_TRUE(SoundEndsWith(rec, source.HandedOut(), 4096));
}

// A gate a test opens for a call it holds inside the renderer's thread;
// bounded, so that a renderer that wrongly waits for it shows as a late
// return instead of a hang.
class Gate {
public:
    // Blocks the caller until Open or the bound; records that it is inside.
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(3 * Slowdown()), [&] { return open; });
        inside = false;
        left = true;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, PlaybackBound(), [&] { return inside; });
    }
    bool Left() {
        std::lock_guard<std::mutex> lock(mutex);
        return left;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;  // guarded by mutex
    bool open = false;    // guarded by mutex
    bool left = false;    // guarded by mutex
};

// A host thread that drops the last reference while the renderer's thread
// is inside the source waits for that call to return: the renderer is never
// destroyed under a refill that is still to use it.
TEST_F(ReentrantSourceTest, LastReleaseWaitsForARefillThatIsInsideTheSource) {
    PatternSource source(kFormat, kStreamFrames, {1024});
    auto dev = std::make_unique<DiskDevice>("release-during-refill");
    Gate gate;
    std::atomic<bool> held{false};
    OnFeeder(source, [&](size_t call) {
        if (call >= 20 && !held.exchange(true)) gate.Hold();
    });
    ASSERT_TRUE(dev->renderer->Open(&source, &listener));
    ASSERT_TRUE(dev->renderer->Play());
    ASSERT_TRUE(gate.WaitInside());
    std::atomic<bool> released{false};
    std::atomic<bool> sourceLeftFirst{false};
    std::thread releaser([&] {
        dev->Release();
        sourceLeftFirst = gate.Left();
        released = true;
    });
    std::this_thread::sleep_for(kSettleWindow);
    const bool returnedEarly = released;
    gate.Open();
    releaser.join();
    EXPECT_FALSE(returnedEarly) << "the last Release returned while the refill was inside the source";
    EXPECT_TRUE(sourceLeftFirst) << "the renderer was destroyed before the source returned";
}

// A host thread that drops the last reference while the end listener runs
// does not wait for it: the notice holds a reference of its own, and the
// renderer goes once the listener has returned, on the renderer's thread.
TEST_F(ReentrantSourceTest, LastReleaseDuringTheEndNoticeReturnsAtOnceAndTheRendererGoesAfterIt) {
    PatternSource source(kFormat, 44100 / 4, {1024});
    auto dev = std::make_unique<DiskDevice>("release-during-notice");
    Gate gate;
    std::atomic<bool> held{false};
    listener.SetAction([&] {
        if (!held.exchange(true)) gate.Hold();
    });
    ASSERT_TRUE(dev->renderer->Open(&source, &listener));
    ASSERT_TRUE(dev->renderer->Play());
    ASSERT_TRUE(gate.WaitInside());
    const int before = dev->devicesBefore;
    dev->control.reset();
    dev->renderer.reset();
    dev->device.reset();  // the last reference; returns with the listener still inside
    const bool listenerStillInside = !gate.Left();
    const bool destroyedTooEarly = Player::SDLManager::Get().GetAudioDeviceCount() <= before;
    gate.Open();
    EXPECT_TRUE(listenerStillInside) << "the last Release waited for the end listener";
    EXPECT_FALSE(destroyedTooEarly) << "the renderer was destroyed while its listener ran";
    EXPECT_TRUE(
        WaitUntil([&] { return Player::SDLManager::Get().GetAudioDeviceCount() <= before; }, PlaybackBound()))
        << "the renderer was never destroyed after the listener returned";
}

}  // namespace
