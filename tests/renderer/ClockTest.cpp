// The playback clock at chosen cursors and half times, on an open renderer
// whose sound buffer is stopped (or started with nothing written, so the
// callback waits and the cursor stands where the test put it).
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/renderer/RendererFixture.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

struct ClockCase {
    const char* name;
    StreamFormat format;
    int64_t start0, start1;  // halfStartTime
    int32_t filling;         // fillingHalf
    int64_t last;            // lastPosition before the reading
    uint32_t cursor;
    bool onlyWhilePlaying;
    bool playing;
    int64_t expected;
};

// 16-bit stereo at 44 100 Hz: 176 400 bytes a second, halves of 88 200.
const StreamFormat kS16 = S16(2, 44100);

const ClockCase kCases[] = {
    {"half 1: its start plus the time into it", kS16, 0, 500000, 3, 0, 100000, false, false, 566893},
    {"half 1 while half 0 is filled: the last answer", kS16, 0, 500000, 0, 123456, 100000, false, false, 123456},
    {"half 1 while half 1 itself is filled: from the cursor", kS16, 0, 500000, 1, 123456, 100000, false, false,
     566893},
    {"half 0: its start plus the time into it", kS16, 1000, 500000, 3, 0, 44100, false, false, 251000},
    {"half 0 while half 1 is filled: the last answer", kS16, 1000, 500000, 1, 777, 44100, false, false, 777},
    {"the first byte of half 1 belongs to half 1", kS16, 0, 500000, 3, 0, 88200, false, false, 500000},
    {"the last byte of half 0 belongs to half 0", kS16, 0, 500000, 3, 0, 88199, false, false, 499994},
    {"below 0 is clamped at 0", kS16, -10, 0, 3, 0, 0, false, false, 0},
    {"far below 0 is clamped at 0", kS16, 0, -1000000, 3, 0, 100000, false, false, 0},
    {"only while playing, with the buffer stopped: no time", kS16, 0, 500000, 3, 4242, 100000, true, false, kNoTime},
    {"only while playing, with the buffer playing: from the cursor", kS16, 0, 500000, 3, 0, 100000, true, true,
     566893},
    {"playing, asked without the condition: from the cursor", kS16, 0, 500000, 3, 0, 100000, false, true, 566893},
    // Halves of 5 513 bytes at 11 025 bytes a second.
    {"odd rate: the last byte of half 0", U8(1, 11025), 0, 500045, 3, 0, 5512, false, false, 499954},
    {"odd rate: the first byte of half 1", U8(1, 11025), 0, 500045, 3, 0, 5513, false, false, 500045},
    {"odd rate: the last byte of the ring", U8(1, 11025), 0, 500045, 3, 0, 11025, false, false, 999999},
};

using ClockTest = RendererFixture;

TEST_F(ClockTest, Table) {
    for (const ClockCase& c : kCases) {
        SCOPED_TRACE(c.name);
        renderer = Peer::Make();
        ScriptedSource source(c.format, {Frames(1000, 2)});
        ASSERT_TRUE(OpenOn(source));
        ControlledSoundBuffer* const buffer = Buffer();
        buffer->SetCurrentPosition(c.cursor);
        if (c.playing) buffer->Play(1);  // nothing written: the callback waits, the cursor stays
        Peer::SetHalfStartTime(*renderer, 0, c.start0);
        Peer::SetHalfStartTime(*renderer, 1, c.start1);
        Peer::SetFillingHalf(*renderer, c.filling);
        Peer::SetLastPosition(*renderer, c.last);

        EXPECT_EQ(Peer::Clock(*renderer, c.onlyWhilePlaying), c.expected);
        // Every answer but the no-time one is remembered.
        EXPECT_EQ(Peer::LastPosition(*renderer), c.expected == kNoTime ? c.last : c.expected);
        uint32_t cursor = 0;
        buffer->GetCurrentPosition(&cursor);
        EXPECT_EQ(cursor, c.cursor) << "the cursor moved under the test";

        if (c.playing) buffer->Stop();
        Peer::SetFillingHalf(*renderer, 3);
        renderer.reset();
    }
}

TEST_F(ClockTest, NoTimeLeavesTheNextReadingComputedFromTheCursor) {
    ScriptedSource source(kS16, {Frames(1000, 2)});
    ASSERT_TRUE(OpenOn(source));
    Buffer()->SetCurrentPosition(100000);
    Peer::SetHalfStartTime(*renderer, 1, 500000);
    EXPECT_EQ(Peer::Clock(*renderer, true), kNoTime);
    EXPECT_EQ(renderer->GetPosition(), 566893);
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
    ScriptedSource source(kS16, {Frames(1000, 2)});
    ASSERT_TRUE(OpenOn(source));
    renderer->Seek(2000000);
    EXPECT_EQ(renderer->GetPosition(), 2000000) << "after Seek the clock counts from 0";
    Buffer()->SetCurrentPosition(100000);
    Peer::SetHalfStartTime(*renderer, 1, 500000);
    EXPECT_EQ(renderer->GetPosition(), 2566893);
    renderer->Seek(0);
    EXPECT_EQ(Peer::LastPosition(*renderer), 0);
    EXPECT_EQ(Peer::HalfStartTime(*renderer, 1), 0);
}

TEST_F(ClockTest, StoppedBufferRepeatsThePosition) {
    ScriptedSource source(kS16, {Frames(2000, 100)});
    ASSERT_TRUE(OpenOn(source));
    Peer::FillHalf(*renderer, 0);
    Peer::FillHalf(*renderer, 1);
    Buffer()->SetCurrentPosition(120000);
    const int64_t first = renderer->GetPosition();
    EXPECT_GT(first, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(renderer->GetPosition(), first);
}

// After fills of both halves, the clock follows the frames actually written:
// at any cursor it is the media time of the byte under it, to the microsecond.
TEST_F(ClockTest, FollowsTheWrittenFramesAcrossTheRing) {
    ScriptedSource source(kS16, {Frames(1024, 100)});
    ASSERT_TRUE(OpenOn(source));
    Peer::FillHalf(*renderer, 0);
    Peer::FillHalf(*renderer, 1);
    for (uint32_t cursor : {0u, 4u, 4096u, 88196u, 88200u, 100000u, 176396u}) {
        SCOPED_TRACE(cursor);
        Buffer()->SetCurrentPosition(cursor);
        const int64_t exact = static_cast<int64_t>(uint64_t(cursor) * 1000000 / 176400);
        EXPECT_NEAR(static_cast<double>(renderer->GetPosition()), static_cast<double>(exact), 1.0);
    }
}

}  // namespace
