// Play, Pause, Seek and the position through the real sound output, on SDL's
// disk driver running flat out. The recording shows what was heard: Pause and
// Play lose and repeat nothing, a Seek goes on with the host's new frames, and
// GetPosition agrees with what the device has played.
//
// The stream is 32-bit stereo at 48 kHz, whose pattern never repeats, so any
// piece of it is found in the recording at exactly one place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostKit.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;
using namespace std::chrono_literals;

const StreamFormat kFormat = S32(2, 48000);  // 384 000 bytes per second
constexpr uint32_t kFrameSize = 960;         // 20 ms
constexpr uint32_t kFramesPerEpoch = 150;    // 3 s
constexpr int64_t kEpochMicros = 3000000;

int64_t MicrosOf(size_t bytes) {
    return FlooredMicrosOf(bytes / kFormat.BytesPerFrame(), kFormat.sampleRate);
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dev = std::make_unique<DiskDevice>("transport-" + name);
        ASSERT_TRUE(OpenKeepingFirstEnd(*dev, source, listener, firstEndPosition));
    }

    Player::IAudioRenderer& R() { return *dev->renderer; }
    // A Seek while playing, the feeder taking `takenFirst` frames of the new
    // position into the old ring between the host's repositioning of its
    // source and its call of Seek.
    void SeekWhilePlaying(size_t takenFirst);
    // Looks every 100 us: flat out, a millisecond is a lot of audio.
    bool WaitForPosition(int64_t atLeast) {
        return WaitUntil([&] { return R().GetPosition() >= atLeast || listener.Notices() > 0; },
                         PlaybackBound(), 100us) &&
               listener.Notices() == 0;
    }
    bool WaitForEnd() { return listener.WaitForNotices(1, PlaybackBound()); }
    // GetPosition over `span`, which must never change.
    void ExpectPositionHolds(int64_t expected, std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        int reads = 0;
        do {
            const int64_t p = R().GetPosition();
            if (p != expected) {
                ADD_FAILURE() << "position moved to " << p << " from " << expected << " after " << reads
                              << " reads";
                return;
            }
            ++reads;
            std::this_thread::sleep_for(200us);
        } while (std::chrono::steady_clock::now() < until);
    }
    // Positions read until the end notice; each must be at least `from`.
    std::vector<int64_t> PositionsUntilEnd(int64_t from) {
        std::vector<int64_t> positions;
        const auto deadline = std::chrono::steady_clock::now() + PlaybackBound();
        while (listener.Notices() == 0 && std::chrono::steady_clock::now() < deadline) {
            positions.push_back(R().GetPosition());
            std::this_thread::sleep_for(100us);
        }
        for (size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < from) {
                ADD_FAILURE() << "position " << positions[i] << " below " << from << " at reading " << i;
                break;
            }
        }
        return positions;
    }

    // A hung call aborts with the test's name instead of running into ctest's timeout.
    Watchdog dog{::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 Watchdog::LimitFromEnv(std::chrono::seconds(25 * Slowdown()))};
    Watchdog::Slot& host = dog.Register("host");
    Watchdog::Call body{host, "test body"};

    std::atomic<int64_t> firstEndPosition{kNoPosition};  // GetPosition inside the first notice
    // 150 frames of 0.5 ms each: a stream lasts at least 75 ms of the test's time.
    EpochSource source{kFormat, kFrameSize, kFramesPerEpoch, 500us};
    RecordingListener listener;
    std::unique_ptr<DiskDevice> dev;
};

// The recording is the first bytes of epoch `a` (played before a Seek), then
// epoch `b` from one of its first `maxDropped` + 1 frames on to its end.
// Returns the number of bytes of epoch `a` heard.
// `whilePlaying`: the host repositions its source while the renderer plays
// and only then calls Seek. Frames of the new position that the feeder took
// in between went into the old ring: the callback may have played a prefix of
// them before the Seek stopped it, and the Seek drops the rest with the old
// ring. Playback then goes on from a later frame, one taken by the Seek
// itself at the latest (`maxDropped`).
size_t ExpectSeekInRecording(const std::vector<uint8_t>& rec, const EpochSource& source, size_t a, size_t b,
                             size_t maxDropped, size_t* droppedOut = nullptr, bool whilePlaying = false) {
    const std::vector<uint8_t> before = source.Bytes(a);
    const std::vector<uint8_t> after = source.Bytes(b);
    const std::vector<size_t> starts = source.FrameStarts(b);
    EXPECT_FALSE(after.empty());
    if (after.empty()) return 0;
    long long at = -1;
    size_t dropped = 0;
    for (; dropped < starts.size() && dropped <= maxDropped && at < 0; ++dropped) {
        const size_t from = starts[dropped];
        const std::vector<uint8_t> head(after.begin() + from,
                                        after.begin() + std::min(after.size(), from + 64));
        at = Find(rec, head);
    }
    --dropped;
    EXPECT_GE(at, 0) << "none of the first " << maxDropped + 1
                     << " frames after the Seek is in the recording";
    if (at < 0) return 0;
    if (droppedOut) *droppedOut = dropped;

    const std::vector<uint8_t> head(rec.begin(), rec.begin() + at);
    const RecordingCheck s = RecordingCheck::Whole(head, before, kFormat);
    EXPECT_TRUE(s.Faultless()) << "before the Seek: " << s.Describe();
    EXPECT_GT(s.HeardBytes(), 0u) << "nothing of the stream before the Seek was heard";

    const std::vector<uint8_t> tail(rec.begin() + at, rec.end());
    std::vector<uint8_t> kept(after.begin() + starts[dropped], after.end());
    RecordingCheck t = RecordingCheck::Whole(tail, kept, kFormat);
    if (whilePlaying && !t.Faultless()) {
        // The prefix heard from the old ring ends at the first foreign byte;
        // the rest must be the stream from a later frame on, whole.
        // (The reading may have taken the later frame's first samples as the
        // prefix's: look for it from a little before.)
        const size_t heardUpTo = starts[dropped] + t.HeardBytes();
        const size_t lookFrom = t.FaultAt() - std::min<size_t>(t.FaultAt(), 64);
        for (size_t j = dropped + 1; j < starts.size() && j <= maxDropped; ++j) {
            if (starts[j] + 64 < heardUpTo) continue;
            const std::vector<uint8_t> head(after.begin() + starts[j],
                                            after.begin() + std::min(after.size(), starts[j] + 64));
            const long long restAt = Find(tail, head, lookFrom);
            if (restAt < 0) continue;
            const std::vector<uint8_t> rest(tail.begin() + restAt, tail.end());
            std::vector<uint8_t> restKept(after.begin() + starts[j], after.end());
            const RecordingCheck r = RecordingCheck::Whole(rest, restKept, kFormat);
            if (!r.Faultless()) continue;
            kept = std::move(restKept);
            t = r;
            dropped = j;
            if (droppedOut) *droppedOut = dropped;
            break;
        }
    }
    EXPECT_TRUE(t.Faultless()) << "after the Seek: " << t.Describe() << "; " << [&] {
        // Where the foreign bytes come from tells the fault.
        const size_t from = static_cast<size_t>(at) + t.FaultAt();
        const std::vector<uint8_t> piece(rec.begin() + from, rec.begin() + std::min(rec.size(), from + 64));
        const long long inBefore = Find(before, piece);
        const long long inAfter = Find(after, piece);
        return "they are " +
               (inBefore >= 0  ? "bytes " + std::to_string(inBefore) + "... of the stream before the Seek"
                : inAfter >= 0 ? "bytes " + std::to_string(inAfter) + "... of the stream after the Seek"
                               : std::string("of neither stream"));
    }();
    EXPECT_EQ(t.HeardBytes(), kept.size()) << "frames after the Seek are missing";
    return s.HeardBytes();
}

TEST_F(TransportTest, PositionStaysAtTheLastSeekTimeUntilPlay) {
    EXPECT_FALSE(R().IsPlaying());
    ExpectPositionHolds(0, 20ms);
    // The host repositions its source, then the renderer.
    source.Reposition(2 * kFormat.sampleRate);
    R().Seek(2000000);
    ExpectPositionHolds(2000000, 10ms);
    source.Reposition(1 * kFormat.sampleRate);
    R().Seek(1000000);
    ExpectPositionHolds(1000000, 10ms);
    EXPECT_FALSE(R().IsPlaying());

    ASSERT_TRUE(R().Play());
    EXPECT_TRUE(R().IsPlaying());
    PositionsUntilEnd(1000000);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(firstEndPosition.load(), 1000000 + kEpochMicros - 2);
    const std::vector<uint8_t> rec = dev->Finish();

    // The frame Open took belongs to the time before the Seeks: dropped. The
    // frames of the last position play whole.
    const std::vector<uint8_t> played = source.Bytes(2);
    EXPECT_EQ(source.Bytes(1).size(), 0u);
    const RecordingCheck s = RecordingCheck::Whole(rec, played, kFormat);
    EXPECT_TRUE(s.Faultless()) << s.Describe();
    EXPECT_EQ(s.HeardBytes(), played.size());
    EXPECT_EQ(Find(rec, source.Bytes(0)), -1) << "the frame taken before the Seeks was played";
}

TEST_F(TransportTest, PauseThenPlayResumesAtTheSameByteWithNothingLostOrRepeated) {
    ASSERT_TRUE(R().Play());
    int pauses = 0;
    for (int64_t target : {400000, 1100000, 1900000, 2600000}) {
        if (!WaitForPosition(target)) break;
        R().Pause();
        EXPECT_FALSE(R().IsPlaying());
        const int64_t paused = R().GetPosition();
        EXPECT_GE(paused, target);
        // Paused: the clock stands still.
        ExpectPositionHolds(paused, 10ms);
        ++pauses;
        ASSERT_TRUE(R().Play());
        EXPECT_TRUE(R().IsPlaying());
        EXPECT_GE(R().GetPosition(), paused);
    }
    EXPECT_GE(pauses, 3) << "the stream ended before the pauses";
    ASSERT_TRUE(WaitForEnd());
    const std::vector<uint8_t> rec = dev->Finish();
    const std::vector<uint8_t> played = source.Bytes(0);
    ASSERT_EQ(played.size(), size_t{kFrameSize} * kFramesPerEpoch * kFormat.BytesPerFrame());
    const RecordingCheck s = RecordingCheck::Whole(rec, played, kFormat);
    EXPECT_TRUE(s.Faultless()) << s.Describe();
    EXPECT_EQ(s.HeardBytes(), played.size());
    // Each pause is a silence of at least one device buffer between two bytes.
    EXPECT_GE(s.LongestGap(), 1024 * kFormat.BytesPerFrame());
}

TEST_F(TransportTest, PlayTwiceAndPauseTwiceChangeNothing) {
    ASSERT_TRUE(R().Play());
    ASSERT_TRUE(R().Play());
    EXPECT_TRUE(R().IsPlaying());
    ASSERT_TRUE(WaitForPosition(500000));
    R().Pause();
    R().Pause();
    EXPECT_FALSE(R().IsPlaying());
    const int64_t paused = R().GetPosition();
    ExpectPositionHolds(paused, 10ms);
    ASSERT_TRUE(R().Play());
    ASSERT_TRUE(R().Play());
    EXPECT_TRUE(R().IsPlaying());
    PositionsUntilEnd(paused);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<uint8_t> rec = dev->Finish();
    const std::vector<uint8_t> played = source.Bytes(0);
    const RecordingCheck s = RecordingCheck::Whole(rec, played, kFormat);
    EXPECT_TRUE(s.Faultless()) << s.Describe();
    EXPECT_EQ(s.HeardBytes(), played.size());
}

TEST_F(TransportTest, PauseSeekPlayGoesOnWithTheNewFramesFromTheNewTime) {
    ASSERT_TRUE(R().Play());
    ASSERT_TRUE(WaitForPosition(600000));
    R().Pause();
    const int64_t paused = R().GetPosition();
    source.Reposition(5 * kFormat.sampleRate);
    R().Seek(5000000);
    EXPECT_FALSE(R().IsPlaying());
    ExpectPositionHolds(5000000, 10ms);
    ASSERT_TRUE(R().Play());
    EXPECT_TRUE(R().IsPlaying());
    PositionsUntilEnd(5000000);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<uint8_t> rec = dev->Finish();

    // Paused, nobody takes frames: every frame after the Seek is heard.
    const size_t heardBefore = ExpectSeekInRecording(rec, source, 0, 1, 0);
    // What was heard before is what the clock said at the pause.
    EXPECT_NEAR(static_cast<double>(MicrosOf(heardBefore)), static_cast<double>(paused), 25.0);
    EXPECT_GE(firstEndPosition.load(), 5000000 + kEpochMicros - 2);
}

void TransportTest::SeekWhilePlaying(size_t takenFirst) {
    ASSERT_TRUE(R().Play());
    ASSERT_TRUE(WaitForPosition(600000));
    source.Reposition(5 * kFormat.sampleRate);
    // Waited for rather than slept: a fast feeder would otherwise take the
    // whole new stream before the Seek comes.
    ASSERT_TRUE(WaitUntil([&] { return source.FramesGiven(1) >= takenFirst; }, PlaybackBound(), 100us));
    const size_t givenBeforeTheSeek = source.FramesGiven(1);
    R().Seek(5000000);
    // Frames the source gave before the Seek was done may be dropped; none later.
    const size_t givenByTheSeek = source.FramesGiven(1);
    EXPECT_TRUE(R().IsPlaying());
    const std::vector<int64_t> positions = PositionsUntilEnd(5000000);
    EXPECT_FALSE(positions.empty());
    ASSERT_TRUE(WaitForEnd());
    const std::vector<uint8_t> rec = dev->Finish();

    size_t dropped = 0;
    ExpectSeekInRecording(rec, source, 0, 1, givenByTheSeek, &dropped, true);
    // From the new time on, the clock runs to the end of the frames taken
    // from the Seek on. A gap in the recording shows exactly where that was;
    // without one, frames taken before the Seek may all have been heard, and
    // only the count at the Seek's return bounds them.
    const size_t takenBefore = dropped > 0 || givenBeforeTheSeek == 0 ? dropped : givenByTheSeek;
    const int64_t keptMicros =
        kEpochMicros - MicrosOf(size_t{kFrameSize} * takenBefore * kFormat.BytesPerFrame());
    EXPECT_GE(firstEndPosition.load(), 5000000 + keptMicros - 2);
}

TEST_F(TransportTest, SeekWhilePlayingGoesOnWithTheNewFramesFromTheNewTime) { SeekWhilePlaying(0); }

// A busy host: meanwhile the feeder takes frames of the new position into the
// old ring, some of which are heard before the Seek and the rest dropped by it.
TEST_F(TransportTest, SeekWhilePlayingAfterASlowRepositionDropsOnlyWhatWasTakenBeforeIt) {
    SeekWhilePlaying(5);
}

TEST_F(TransportTest, PositionNeverDecreasesNorRunsAheadOfWhatTheDeviceHasPlayed) {
    struct Reading {
        int64_t position;
        uint64_t fileBytes;  // the recording's size just after the reading
    };
    std::vector<Reading> readings;
    readings.reserve(100000);
    ASSERT_TRUE(R().Play());
    const auto deadline = std::chrono::steady_clock::now() + PlaybackBound();
    while (listener.Notices() == 0 && std::chrono::steady_clock::now() < deadline) {
        const int64_t p = R().GetPosition();
        readings.push_back({p, dev->RecordedBytes()});
        std::this_thread::sleep_for(50us);
    }
    ASSERT_TRUE(WaitForEnd());
    const std::vector<uint8_t> rec = dev->Finish();
    const std::vector<uint8_t> played = source.Bytes(0);
    const RecordingCheck s = RecordingCheck::Whole(rec, played, kFormat);
    ASSERT_TRUE(s.Faultless()) << s.Describe();
    ASSERT_EQ(s.HeardBytes(), played.size());

    const uint64_t lag = FileLagBytes(kFormat);
    size_t inside = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
        const Reading& r = readings[i];
        SCOPED_TRACE("reading " + std::to_string(i) + " of " + std::to_string(readings.size()));
        // Never ahead of the stream bytes the device had made by then. The
        // half start times are rounded to the microsecond: 2 us of slack.
        const uint64_t within = r.fileBytes + lag;
        const size_t heard = s.HeardWithin(within);
        // Past the stream's last byte too: over the silence after it the
        // clock stands at the stream's duration.
        ASSERT_LE(r.position, MicrosOf(heard) + 2)
            << "clock ahead of the device: " << heard << " stream bytes in the first " << within
            << " recorded bytes";
        // Steady play never goes back, not at the end either.
        if (i > 0) {
            ASSERT_GE(r.position, readings[i - 1].position) << [&] {
                std::string around;
                for (size_t k = i < 5 ? 0 : i - 5; k < std::min(readings.size(), i + 60); ++k)
                    around += " " + std::to_string(readings[k].position) + "@" +
                              std::to_string(readings[k].fileBytes);
                return "readings around (position@file bytes):" + around;
            }();
        }
        if (r.position > 0 && r.position < kEpochMicros) ++inside;
    }
    EXPECT_GE(inside, 10u) << "too few readings during playback to say anything";
}

}  // namespace
