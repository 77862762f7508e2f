// The playback clock as a host reads it, through the real sound output on
// SDL's disk driver: in steady play it never steps back and never reports
// more than the duration of the frames taken from the source; a new stream's
// clock starts from that stream's start; and the clock goes on while the
// host's source is slow inside a refill, since the half being refilled is not
// the half playing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/HostKit.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScriptedSource.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Kind = ScriptedSource::Kind;

// A pattern source that also counts, without a lock, the sample frames it has
// handed out, so a reader can compare each reading with what was taken by then.
class CountingSource : public PatternSource {
public:
    using PatternSource::PatternSource;
    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        boost::intrusive_ptr<Player::IAudioFrame> frame = PatternSource::GetNextFrame();
        if (frame) taken += frame->GetSampleCount();
        return frame;
    }
    std::atomic<uint64_t> taken{0};
};

// Paces the disk driver at `delayMs` per device buffer of 1024 sample frames;
// read when the renderer opens its stream.
void PaceDevice(int delayMs) { SetEnv("SDL_DISKAUDIODELAY", std::to_string(delayMs)); }

struct SteadyCase {
    const char* name;
    StreamFormat format;
    double seconds;
    std::vector<uint32_t> frameSizes;
};

std::ostream& operator<<(std::ostream& os, const SteadyCase& c) { return os << c.name; }

class ClockSteadyPlayTest : public ::testing::TestWithParam<SteadyCase> {};

// Read from a host thread from Play through the second end notice, that is
// across the last byte, the silence after it and the crossing into the first
// half that holds silence only.
TEST_P(ClockSteadyPlayTest, PositionNeverStepsBackNorPassesWhatWasTaken) {
    const SteadyCase& c = GetParam();
    Watchdog dog(c.name, Watchdog::LimitFromEnv(std::chrono::seconds(25 * Slowdown())));
    Watchdog::Call body(dog.Register("host"), "test body");
    const uint64_t frames = static_cast<uint64_t>(c.seconds * c.format.sampleRate);
    CountingSource source(c.format, frames, c.frameSizes);
    RecordingListener listener;
    DiskDevice dev(std::string("clock-steady-") + c.name);
    // About ten times real time: fast, and still many readings in every part.
    PaceDevice(2);
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());

    int64_t previous = 0;
    uint64_t readings = 0;
    const auto deadline = std::chrono::steady_clock::now() + PlaybackBound();
    while (listener.Notices() < 2 && std::chrono::steady_clock::now() < deadline) {
        const int64_t position = dev.renderer->GetPosition();
        // Read after the position: the frames taken by the time it was read, or more.
        const int64_t taken = RoundedMicrosOf(source.taken.load(), c.format.sampleRate);
        ++readings;
        ASSERT_LE(position, taken) << "reading " << readings << " is past the frames taken";
        ASSERT_GE(position, previous) << "reading " << readings << " stepped back";
        previous = position;
    }
    ASSERT_GE(listener.Notices(), 2) << "no second end notice";
    // Played through, the clock stands at the stream's exact length.
    EXPECT_EQ(dev.renderer->GetPosition(), RoundedMicrosOf(frames, c.format.sampleRate))
        << "the clock did not stop at the stream's length";
    std::printf("%s: %llu readings\n", c.name, static_cast<unsigned long long>(readings));
}

// Every sample format; frame sizes that end halves at odd offsets; an odd
// byte rate; the rates of the host programs that showed the fault; lengths
// whose frames' durations, summed in double and truncated, stop 1 us short
// (one second in frames of 1 024 at 44 100 Hz, 0.8 s in frames of 1 001 at
// 48 000) or that are no whole number of microseconds (22 050 and 11 025 Hz).
const SteadyCase kSteadyCases[] = {
    {"u8x2_8000", U8(2, 8000), 1.3, {1000}},
    {"s16x2_44100", S16(2, 44100), 1.3, {1024}},
    {"u8x1_11025_odd", U8(1, 11025), 0.9, {333, 777}},
    {"s32x6_48000", S32(6, 48000), 0.7, {960, 1501}},
    {"f32x8_96000", F32(8, 96000), 0.6, {4096, 77}},
    {"s16x2_44100_one_second", S16(2, 44100), 1.0, {1024}},
    {"s16x1_22050_odd", S16(1, 22050), 0.7, {1001, 7}},
    {"u8x2_11025_odd", U8(2, 11025), 0.75, {1023}},
    {"s32x2_48000_frames_of_1001", S32(2, 48000), 0.8, {1001}},
};

INSTANTIATE_TEST_SUITE_P(Formats, ClockSteadyPlayTest, ::testing::ValuesIn(kSteadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

const StreamFormat kFormat = S16(2, 44100);

class ClockTest : public ::testing::Test {
protected:
    std::string Name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    Watchdog dog{Name(), Watchdog::LimitFromEnv(std::chrono::seconds(25 * Slowdown()))};
    Watchdog::Call body{dog.Register("host"), "test body"};
    RecordingListener listener;
};

// The second stream's source stops inside the feeder's first refill, so the
// clock can be read at a moment that depends on nothing but the renderer.
TEST_F(ClockTest, SecondOpenStartsTheClockFromTheNewStreamsStart) {
    PatternSource first(kFormat, 2 * kFormat.sampleRate, {1024});
    // 30 frames (0.70 s) fill half 0 and start half 1; then the source blocks.
    constexpr uint32_t kBeforeBlock = 30;
    ScriptedSource second(kFormat,
                          {Frames(1024, kBeforeBlock), MakeStep(Kind::Block, 20000), Frames(1024, 10)});
    DiskDevice dev("clock-second-open");
    PaceDevice(2);
    ASSERT_TRUE(dev.renderer->Open(&first, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(WaitUntil([&] { return dev.renderer->GetPosition() >= 1000000; }, PlaybackBound()));
    ASSERT_EQ(listener.Notices(), 0);

    ASSERT_TRUE(dev.renderer->Open(&second, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(second.WaitForBlock(PlaybackBound()));
    const int64_t position = dev.renderer->GetPosition();
    second.Unblock();
    EXPECT_LE(position, FlooredMicrosOf(uint64_t{kBeforeBlock} * 1024, kFormat.sampleRate))
        << "the new stream's clock reads past all it has taken: the old stream's position";
}

// In real time, so that the half under the cursor plays for half a second
// while the refill of the other half waits for the source.
TEST_F(ClockTest, PositionMovesWhileASlowSourceHoldsUpTheRefill) {
    ScriptedSource source(kFormat, {Frames(1024, 30), MakeStep(Kind::Block, 20000), Frames(1024, 10)});
    DiskDevice dev("clock-slow-source");
    PaceDevice(1024 * 1000 / 44100);
    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    ASSERT_TRUE(source.WaitForBlock(PlaybackBound()));
    const int64_t atBlock = dev.renderer->GetPosition();
    bool movedWhileBlocked = false;
    WaitUntil(
        [&] {
            const int64_t now = dev.renderer->GetPosition();
            // Still blocked after the reading: the reading fell inside the block.
            movedWhileBlocked = now > atBlock && source.Blocking();
            return movedWhileBlocked || !source.Blocking();
        },
        PlaybackBound());
    source.Unblock();
    EXPECT_TRUE(movedWhileBlocked) << "the clock stood at " << atBlock << " us while the source blocked";
}

}  // namespace
