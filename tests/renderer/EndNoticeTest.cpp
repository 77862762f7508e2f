// The end notice as the device meets it, driven one device buffer at a time
// by the test itself (SDL's own audio thread is paused, so the test's
// callbacks are the only ones): it comes right after the callback that hands
// the device the stream's last sample, and again at each later fill that
// brings nothing while the buffer plays.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/RendererFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

// 16-bit stereo at 44 100 Hz: halves of 88 200 bytes; a device buffer of 1024
// sample frames is 4096 bytes.
const StreamFormat kS16 = S16(2, 44100);
constexpr uint32_t kHalf = 88200;
constexpr uint32_t kDeviceBuffer = 4096;

class EndNoticeTest : public RendererFixture {
protected:
    uint64_t Played() {
        uint64_t played = 0;
        Buffer()->GetPlayedBytes(&played);
        return played;
    }
    // Plays one device buffer as SDL's audio thread would, once the feeder
    // has caught up as in steady play: the half after the one playing is
    // written (the ring is written from half 0 at Play).
    void PlayDeviceBuffer() {
        const uint64_t needed = Played() + kDeviceBuffer;
        const uint64_t halves = Played() / kHalf + 2;
        ASSERT_TRUE(WaitUntil([&] { return Peer::HalvesWritten(*renderer) >= halves; }, 10s))
            << "the feeder did not write the half after the one playing";
        std::vector<uint8_t> stream(kDeviceBuffer);
        Buffer()->Callback(stream.data(), static_cast<int>(stream.size()));
        ASSERT_EQ(Played(), needed) << "the callback did not play a whole device buffer";
    }

    std::atomic<uint64_t> playedAtFirstNotice{0};
};

TEST_F(EndNoticeTest, ComesRightAfterTheCallbackThatHandsOverTheLastSampleAndAgainAtLaterFills) {
    // 27 562 sample frames: all of half 0 and 22 048 bytes of half 1, so the
    // last sample goes out in device buffer 27 (bytes 106 496 to 110 592).
    constexpr uint64_t kStreamBytes = 27562 * 4;
    ScriptedSource source(kS16, {Frames(1000, 27), Frames(562)});
    listener.SetAction([this] {
        uint64_t none = 0;
        playedAtFirstNotice.compare_exchange_strong(none, Played());
    });
    ASSERT_TRUE(OpenOn(source));
    SDL_PauseAudio(1);
    ASSERT_TRUE(renderer->Play());

    while (Played() < kStreamBytes) {
        ASSERT_EQ(listener.Notices(), 0)
            << "an end notice before the last sample, at " << Played() << " bytes";
        PlayDeviceBuffer();
        if (HasFatalFailure()) return;
    }
    ASSERT_EQ(Played(), 27u * kDeviceBuffer);
    EXPECT_TRUE(listener.WaitForNotices(1, 10000ms))
        << "no end notice after the callback with the last sample";
    EXPECT_EQ(playedAtFirstNotice.load(), 27u * kDeviceBuffer) << "the notice waited for later callbacks";

    // The fill of half 3 is due once the device enters half 2 (silence, at
    // 176 400); it brings nothing, and the end is told again.
    while (Played() < 2u * kHalf + kDeviceBuffer) {
        PlayDeviceBuffer();
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(listener.WaitForNotices(2, 10000ms)) << "no second notice at the fill after the end";
    renderer->Pause();
}

// A listener that seeks at every notice of a source with nothing more: each
// Seek starts a stream that brings nothing, whose end is told once the
// device has played past it, one device buffer at a time, rather than at
// once, again and again, with the feeder spinning between the listener and
// the source.
TEST_F(EndNoticeTest, OfAStreamThatBringsNothingWaitsForTheDeviceToPlay) {
    ScriptedSource source(kS16, {Frames(100)});
    listener.SetAction([this] { renderer->Seek(0); });
    ASSERT_TRUE(OpenOn(source));
    SDL_PauseAudio(1);
    ASSERT_TRUE(renderer->Play());

    for (int notices = 1; notices <= 3; ++notices) {
        PlayDeviceBuffer();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(listener.WaitForNotices(notices, 10000ms))
            << "no end notice after device buffer " << notices;
        // Nothing plays now: no further notice may come.
        std::this_thread::sleep_for(kSettleWindow);
        ASSERT_EQ(listener.Notices(), notices) << "end notices with nothing played in between";
    }
    renderer->Pause();
}

}  // namespace
