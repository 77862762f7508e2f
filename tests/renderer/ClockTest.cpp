// The clock as the renderer reads it from its sound buffer, on an open
// renderer whose buffer is stopped: the no-time answer, the base time of the
// last Seek, and a stopped buffer's steady answer. The arithmetic itself is
// tested on its own (PlaybackClockTest.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/support/RendererFixture.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

const StreamFormat kS16 = S16(2, 44100);

using ClockTest = RendererFixture;

TEST_F(ClockTest, OnlyWhilePlayingGivesNoTimeForAStoppedBufferAndChangesNothing) {
    ScriptedSource source(kS16, {Frames(1024, 100)});
    ASSERT_TRUE(OpenOn(source));
    Peer::FillHalf(*renderer, 0);
    Peer::FillHalf(*renderer, 1);
    EXPECT_EQ(Peer::Clock(*renderer, true), kNoTime);
    EXPECT_EQ(Peer::LastPosition(*renderer), 0);
    // Nothing played: the media time of half 0's first byte, the stream's start.
    EXPECT_EQ(renderer->GetPosition(), 0);
}

TEST_F(ClockTest, NoSoundBufferReadsZeroAndThePositionIsTheBaseTime) {
    EXPECT_EQ(Peer::Clock(*renderer, false), 0);
    EXPECT_EQ(Peer::Clock(*renderer, true), 0);
    EXPECT_EQ(renderer->GetPosition(), 0);
    renderer->Seek(5000000);
    EXPECT_EQ(renderer->GetPosition(), 5000000);
    EXPECT_EQ(Peer::LastPosition(*renderer), 0);
}

TEST_F(ClockTest, PositionIsTheClockPlusTheTimeOfTheLastSeek) {
    ScriptedSource source(kS16, {Frames(1024, 100)});
    ASSERT_TRUE(OpenOn(source));
    renderer->Seek(2000000);
    EXPECT_EQ(renderer->GetPosition(), 2000000) << "after Seek the clock counts from 0";
    Peer::FillHalf(*renderer, 0);
    EXPECT_EQ(renderer->GetPosition(), 2000000);
    renderer->Seek(0);
    EXPECT_EQ(Peer::LastPosition(*renderer), 0);
    EXPECT_EQ(Peer::BaseTime(*renderer), 0);
}

TEST_F(ClockTest, StoppedBufferRepeatsThePosition) {
    ScriptedSource source(kS16, {Frames(2000, 100)});
    ASSERT_TRUE(OpenOn(source));
    Peer::FillHalf(*renderer, 0);
    Peer::FillHalf(*renderer, 1);
    const int64_t first = renderer->GetPosition();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(renderer->GetPosition(), first);
}

}  // namespace
