// A host whose frame source misbehaves, through the real sound output on
// SDL's disk driver running flat out: a source that throws, one that blocks
// for a second, frames without data and frames of 0 samples. The renderer
// neither hangs nor loses what it can keep, and tells the truth about playing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostKit.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ScriptedSource.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;
using namespace std::chrono_literals;
using Kind = ScriptedSource::Kind;

const StreamFormat kFormat = S16(2, 44100);

ScriptedSource::Step Step(Kind kind, uint32_t value, uint32_t repeat = 1) {
    ScriptedSource::Step s;
    s.kind = kind;
    s.value = value;
    s.repeat = repeat;
    return s;
}

// A watchdog over the test body and the first end notice's position.
class HostFaultTest : public ::testing::Test {
protected:
    std::string Name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    // Opens `source` on a new device, with a listener that records the
    // position at its first notice.
    void Open(ScriptedSource& source) {
        dev = std::make_unique<DiskDevice>("fault-" + Name());
        ASSERT_TRUE(OpenKeepingFirstEnd(*dev, source, listener, firstEndPosition));
    }
    Player::IAudioRenderer& R() { return *dev->renderer; }

    Watchdog dog{Name(), Watchdog::LimitFromEnv(std::chrono::seconds(25 * Slowdown()))};
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Call body{host, "test body"};
    std::atomic<int64_t> firstEndPosition{kNoPosition};
    RecordingListener listener;
    std::unique_ptr<DiskDevice> dev;
};

TEST_F(HostFaultTest, SourceThatThrowsEndsTheFeederStopsTheSoundAndALaterPlayGoesOn) {
    constexpr uint32_t kBefore = 30, kAfter = 60;
    ScriptedSource source(kFormat, {Step(Kind::Frame, 1024, kBefore), Step(Kind::ThrowKestro, 0),
                                    Step(Kind::Frame, 1024, kAfter)});
    Open(source);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(R().Play());
    // The feeder ends on the error; nobody would refill the ring, so the
    // sound stops and IsPlaying says so.
    ASSERT_TRUE(WaitUntil([&] { return source.Throws() == 1 && !R().IsPlaying(); }, PlaybackBound()))
        << "throws " << source.Throws() << ", playing " << R().IsPlaying();
    const int64_t stopped = R().GetPosition();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(R().GetPosition(), stopped) << "the clock moves although the sound stopped";
    EXPECT_EQ(listener.Notices(), 0);

    // A later Play starts a new feeder, which plays the rest to the end.
    ASSERT_TRUE(R().Play());
    EXPECT_TRUE(R().IsPlaying());
    ASSERT_TRUE(listener.WaitForNotices(1, PlaybackBound()));
    EXPECT_TRUE(R().IsPlaying());
    const std::vector<uint8_t> rec = dev->Finish();

    const std::vector<uint8_t> all = source.HandedOut();
    const size_t beforeBytes = size_t{kBefore} * 1024 * kFormat.BytesPerFrame();
    ASSERT_EQ(all.size(), beforeBytes + size_t{kAfter} * 1024 * kFormat.BytesPerFrame());
    // The restart writes the ring afresh from its first half, so audio the
    // ring held when the feeder ended may be lost; nothing plays twice, and
    // nothing foreign plays.
    const RecordingCheck pieces = RecordingCheck::Lossy(rec, all, kFormat);
    EXPECT_TRUE(pieces.Faultless()) << pieces.Describe();
    EXPECT_TRUE(pieces.EndHeard()) << pieces.Describe();
    // Everything taken after the error plays, in order and whole.
    const std::vector<uint8_t> after(all.begin() + beforeBytes, all.end());
    const long long at = Find(rec, std::vector<uint8_t>(after.begin(), after.begin() + 64));
    ASSERT_GE(at, 0) << "the first frame after the error is not in the recording";
    const RecordingCheck s =
        RecordingCheck::Whole(std::vector<uint8_t>(rec.begin() + at, rec.end()), after, kFormat);
    EXPECT_TRUE(s.Faultless()) << s.Describe();
    EXPECT_EQ(s.HeardBytes(), after.size());
    std::printf("before the error: %zu of %zu bytes heard\n", pieces.HeardBytes() - after.size(),
                beforeBytes);
}

TEST_F(HostFaultTest, SourceThatBlocksForASecondHoldsUpOnlyTheRefill) {
    ScriptedSource source(
        kFormat, {Step(Kind::Frame, 1024, 30), Step(Kind::Block, 1000), Step(Kind::Frame, 1024, 30)});
    Open(source);
    ASSERT_FALSE(HasFatalFailure());
    R().Play();
    ASSERT_TRUE(source.WaitForBlock(PlaybackBound()));

    // While the feeder waits in the host's source (holding the stream's
    // state), the clock, the state and the volume answer at once: what is
    // checked of the clock is only the time its answer took. Generous
    // bounds: these are hang checks on a shared machine, not speed checks.
    const auto limit = std::chrono::milliseconds(200 * Slowdown());
    int rounds = 0;
    while (source.Blocking() && rounds < 20) {
        const auto t0 = std::chrono::steady_clock::now();
        R().GetPosition();
        const auto t1 = std::chrono::steady_clock::now();
        const bool playing = R().IsPlaying();
        const auto t2 = std::chrono::steady_clock::now();
        const int32_t volume = dev->control->GetVolume();
        const auto t3 = std::chrono::steady_clock::now();
        EXPECT_LT(t1 - t0, limit) << "GetPosition waited for the source";
        EXPECT_LT(t2 - t1, limit) << "IsPlaying waited for the source";
        EXPECT_LT(t3 - t2, limit) << "GetVolume waited for the source";
        EXPECT_TRUE(playing);
        EXPECT_EQ(volume, 100);
        ++rounds;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(rounds, 5) << "the source stopped blocking too soon to measure";

    // Once the source answers, the stream goes on with nothing lost.
    ASSERT_TRUE(listener.WaitForNotices(1, PlaybackBound()));
    const std::vector<uint8_t> rec = dev->Finish();
    const RecordingCheck r = RecordingCheck::Whole(rec, source.HandedOut(), kFormat);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_GE(r.Gaps().size(), 1u) << "no silence while the source blocked";
}

// Frames that bring no bytes: their time counts, their place in the ring does
// not; the stream plays to its end and the end notice comes at the time of
// every frame taken.
struct ShapeCase {
    const char* name;
    std::vector<ScriptedSource::Step> script;
    uint64_t sampleFrames;  // of every frame, with data or not
};

std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }

class HostFrameShapeTest : public HostFaultTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(HostFrameShapeTest, StreamPlaysToItsEndWithEveryByteThatCame) {
    const ShapeCase& c = GetParam();
    ScriptedSource source(kFormat, c.script);
    Open(source);
    ASSERT_FALSE(HasFatalFailure());
    R().Play();
    ASSERT_TRUE(listener.WaitForNotices(2, PlaybackBound())) << "notices: " << listener.Notices();
    const std::vector<uint8_t> rec = dev->Finish();
    ASSERT_TRUE(source.Finished());
    const RecordingCheck r = RecordingCheck::Whole(rec, source.HandedOut(), kFormat);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_GE(firstEndPosition.load(), FlooredMicrosOf(c.sampleFrames, kFormat.sampleRate));
}

const ShapeCase kShapes[] = {
    {"frames_without_data",
     {Step(Kind::Frame, 1024, 20), Step(Kind::FrameWithoutData, 1024, 5), Step(Kind::Frame, 1024, 20)},
     45 * 1024},
    {"first_frame_without_data",
     {Step(Kind::FrameWithoutData, 1024), Step(Kind::Frame, 1024, 40)},
     41 * 1024},
    {"frames_of_0_samples",
     {Step(Kind::Frame, 1000, 10), Step(Kind::Frame, 0, 50), Step(Kind::Frame, 1000, 10),
      Step(Kind::Frame, 0), Step(Kind::Frame, 333, 7)},
     20 * 1000 + 7 * 333},
    {"first_frame_of_0_samples", {Step(Kind::Frame, 0), Step(Kind::Frame, 1024, 40)}, 40 * 1024},
    {"many_frames_of_0_samples_in_a_row",
     {Step(Kind::Frame, 1024, 10), Step(Kind::Frame, 0, 20000), Step(Kind::Frame, 1024, 10)},
     20 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Shapes, HostFrameShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(HostFaultTest, EndlessFramesOf0SamplesNeverHoldTheRenderer) {
    // After a little audio, frames that bring nothing, for ever: every fill
    // takes frames, so there is no end, but no fill may keep the renderer.
    ScriptedSource source(kFormat, {Step(Kind::Frame, 1024, 5), Step(Kind::Frame, 0, UINT32_MAX)});
    Open(source);
    ASSERT_FALSE(HasFatalFailure());
    R().Play();
    ASSERT_TRUE(WaitUntil([&] { return source.Calls() > 20000; }, PlaybackBound()));
    const auto limit = std::chrono::milliseconds(1000 * Slowdown());
    auto t0 = std::chrono::steady_clock::now();
    R().Pause();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << "Pause waited for an endless fill";
    EXPECT_FALSE(R().IsPlaying());
    t0 = std::chrono::steady_clock::now();
    R().Play();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << "Play waited for an endless fill";
    EXPECT_TRUE(R().IsPlaying());
    const size_t calls = source.Calls();
    ASSERT_TRUE(WaitUntil([&] { return source.Calls() > calls + 10000; }, PlaybackBound()))
        << "the feeder stopped taking frames";
    t0 = std::chrono::steady_clock::now();
    const std::vector<uint8_t> rec = dev->Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << "releasing waited for an endless fill";
    const RecordingCheck r = RecordingCheck::Whole(rec, source.HandedOut(), kFormat);
    EXPECT_TRUE(r.Clean()) << r.Describe();
}

}  // namespace
