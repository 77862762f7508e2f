// One fill of one half at a time, as the feeder makes it, on a stopped sound
// buffer (nothing is played, so the ring can be read back after each fill).
// Each row scripts the source, makes fills one after another, and says what
// each half must hold: the next bytes of the stream (the sources' pattern, in
// the order it was handed out) or silence. Nothing may be lost, repeated or
// reordered across fills, carry-overs and frames without data.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/RendererFixture.h"

// Allocations made through the global operator new on this thread, to show
// that a fill in steady playback allocates nothing. Sanitizer builds keep
// their own allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRO_COUNT_ALLOCATIONS 0
#else
#define KESTRO_COUNT_ALLOCATIONS 1
#include <cstdlib>
#include <new>
// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local uint64_t allocations = 0;
}
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++allocations;
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;
using Kind = ScriptedSource::Kind;

constexpr int64_t kAny = std::numeric_limits<int64_t>::max();  // not checked
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

ScriptedSource::Step WithoutData(uint32_t sampleFrames) {
    return {Kind::FrameWithoutData, sampleFrames, 1, 1024, {}};
}
// Claims more sample frames than 32-bit byte arithmetic can hold.
ScriptedSource::Step HugeFrame() { return {Kind::HugeCount, 0xFFFFFFFFu, 1, 1024, {}}; }

// What a stretch of a half must hold.
struct Seg {
    enum Kind { Stream, Silence } kind;
    uint32_t bytes;
};
Seg S(uint32_t bytes) { return {Seg::Stream, bytes}; }
Seg Z(uint32_t bytes) { return {Seg::Silence, bytes}; }

struct Fill {
    int half;
    bool result;
    std::vector<Seg> ring;     // the whole half; empty: not read (nothing locked)
    int64_t start = kAny;      // halfStartTime[half] afterwards
    int64_t carry = kAny;      // bytes of a frame carried over to the next fill
    int64_t blobSize = kAny;   // the carry-over storage
    int64_t calls = kAny;      // GetNextFrame calls so far, Open's included
    int held = -1;             // 1: a frame is taken and none of it written, 0: none
    bool failLock = false;     // the sound buffer's Lock fails for this fill
    int carryHoldsFrame = -1;  // 1: the carry-over is written from the host's frame itself
};

struct Row {
    const char* name;
    StreamFormat format;
    std::vector<ScriptedSource::Step> script;
    std::vector<Fill> fills;
    bool detachSource = false;  // no source attached after Open
    bool failBlobs = false;     // no carry-over storage can be had after Open
};

// 16-bit stereo at 8000 Hz: 32 000 bytes a second, halves of 16 000 bytes
// (4000 sample frames), carry-over storage of 32 000 bytes. 1000 sample
// frames are 4000 bytes and 125 000 us.
const StreamFormat kS16 = S16(2, 8000);

const Row kRows[] = {
    {"source empty at one fill, frames at the next",
     kS16,
     {Frames(1000), Empty(2), Frames(1000, 8)},
     {{0, true, {S(4000), Z(12000)}, 0},
      {1, false, {Z(16000)}, 125000, kAny, kAny, 3},
      {0, true, {S(16000)}, 125000}}},
    {"frame longer than the rest of the half: head ends it, the rest starts the next",
     kS16,
     {Frames(3000), Frames(2000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0, 4000}, {1, true, {S(16000)}, 500000, 0}}},
    {"rest longer than the carry-over storage: replaced by storage of the frame's length, kept",
     kS16,
     {Frames(2000), Frames(12000), Frames(1000, 2), Frames(10000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0, 40000, 48000},
      {1, true, {S(16000)}, kAny, 24000, 48000},
      {0, true, {S(16000)}, kAny, 8000, 48000},
      {1, true, {S(16000)}, kAny, 0, 48000},
      {0, true, {S(16000)}, kAny, 24000, 48000}}},
    {"rest longer than a half: whole halves from it, no frame taken",
     kS16,
     {Frames(1000), Frames(12000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0, 36000, 48000, 2},
      {1, true, {S(16000)}, 500000, 20000, kAny, 2},
      {0, true, {S(16000)}, 1000000, 4000, kAny, 2},
      {1, true, {S(16000)}, 1500000, 0, kAny, 5}}},
    {"frame exactly as long as the room: written whole, nothing carried",
     kS16,
     {Frames(1000), Frames(3000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0, 0, 32000, 2, 0}, {1, true, {S(16000)}, 500000, 0}}},
    {"frame without data: released unwritten, its time counted",
     kS16,
     {Frames(1000), WithoutData(1000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0}, {1, true, {S(16000)}, 625000}}},
    {"frames of 0 samples add nothing",
     kS16,
     {Frames(0), Frames(0, 3), Frames(1000), Frames(0), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0}, {1, true, {S(16000)}, 500000}}},
    {"frame too long for 32-bit arithmetic: released unwritten",
     kS16,
     {Frames(1000), HugeFrame(), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0}}},
    {"no source attached: the held frame, then silence, from where the frames taken end",
     kS16,
     {Frames(1000), Frames(1000, 8)},
     {{0, false, {S(4000), Z(12000)}, 0, kAny, kAny, 1, 0},
      {1, false, {Z(16000)}, 125000, kAny, kAny, 1},
      {0, false, {Z(16000)}, 125000, kAny, kAny, 1}},
     true},
    {"failed Lock: nothing written, nothing taken, the half still due",
     kS16,
     {Frames(1000), Frames(1000, 8)},
     {{0, false, {}, kAny, kAny, kAny, 1, 1, true}, {0, true, {S(16000)}, 0, kAny, kAny, 4}}},
    {"no carry-over storage: the frame is kept and continued from at the next fill",
     kS16,
     {Frames(2000), Frames(12000), Frames(1000, 8)},
     {{0, true, {S(16000)}, 0, 40000, 32000, 2, 0, false, 1},
      {1, true, {S(16000)}, 500000, 24000, 32000, 2, 0, false, 1},
      {0, true, {S(16000)}, 1000000, 8000, 32000, 2, 0, false, 1},
      {1, true, {S(16000)}, 1500000, 0, 32000, 4, 0, false, 0},
      {0, true, {S(16000)}, 2000000}},
     false,
     true},
    {"unsigned 8-bit silence is 0x80",
     U8(1, 8000),
     {Frames(1000), Empty(3)},
     {{0, true, {S(1000), Z(3000)}, 0}, {1, false, {Z(4000)}, 125000}}},
    // Half 0 starts at the stream's start; half 1 at sample frame 5 513,
    // 500 045.35 us.
    {"odd rate: equal halves of whole sample frames cover the ring",
     U8(1, 11025),
     {Frames(5000), Frames(5000), Frames(2000)},
     {{0, true, {S(5513)}, 0}, {1, true, {S(5513)}, 500045}}},
};

class FillHalfTest : public RendererFixture {
protected:
    // Checks one half against `segs`, taking stream bytes from `expected`
    // at `*next` on.
    void ExpectHalf(int half, const std::vector<Seg>& segs, const std::vector<uint8_t>& expected,
                    size_t* next, uint8_t silence) {
        const uint32_t halfBytes = Peer::HalfBytes(*renderer);
        const std::vector<uint8_t> ring = Buffer()->Ring(half == 0 ? 0 : halfBytes, halfBytes);
        ASSERT_EQ(ring.size(), halfBytes);
        size_t at = 0;
        for (const Seg& seg : segs) {
            ASSERT_LE(at + seg.bytes, ring.size()) << "the row describes more than a half";
            if (seg.kind == Seg::Silence) {
                for (size_t i = at; i < at + seg.bytes; ++i)
                    ASSERT_EQ(ring[i], silence) << "silence expected at byte " << i << " of half " << half;
            } else {
                ASSERT_LE(*next + seg.bytes, expected.size())
                    << "more stream bytes than the source handed out";
                for (size_t i = 0; i < seg.bytes; ++i)
                    ASSERT_EQ(ring[at + i], expected[*next + i])
                        << "stream byte " << (*next + i) << " at byte " << (at + i) << " of half " << half;
                *next += seg.bytes;
            }
            at += seg.bytes;
        }
        EXPECT_EQ(at, ring.size()) << "the row describes less than a half";
    }
};

TEST_F(FillHalfTest, RefillBehaviours) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        MakeRenderer();
        ScriptedSource source(row.format, row.script);
        ASSERT_TRUE(OpenOn(source));
        if (row.detachSource) Peer::DetachSource(*renderer);
        if (row.failBlobs) Peer::SetBlobMaker(*renderer, &NoBlob);

        size_t next = 0;       // the next stream byte a half must hold
        uint64_t written = 0;  // fills whose Lock succeeded
        int index = 0;
        for (const Fill& fill : row.fills) {
            SCOPED_TRACE("fill " + std::to_string(index++) + " of half " + std::to_string(fill.half));
            // Nothing plays, so a half written before is still listed: forget
            // it, as a rewrite does, so that Lock does not wait for it.
            Buffer()->ClearLocks();
            sound->failLock = fill.failLock;
            EXPECT_EQ(Peer::FillHalf(*renderer, fill.half), fill.result);
            sound->failLock = false;

            if (!fill.failLock) ++written;
            EXPECT_EQ(Peer::HalvesWritten(*renderer), written);
            if (!fill.ring.empty())
                ExpectHalf(fill.half, fill.ring, source.HandedOut(), &next, row.format.SilenceByte());
            if (fill.start != kAny) {
                EXPECT_EQ(Peer::HalfStartTime(*renderer, fill.half), fill.start);
            }
            if (fill.carry != kAny) {
                EXPECT_EQ(static_cast<int64_t>(Peer::CarryOverBytes(*renderer)), fill.carry);
            }
            if (fill.blobSize != kAny) {
                EXPECT_EQ(static_cast<int64_t>(Peer::BlobSize(*renderer)), fill.blobSize);
            }
            if (fill.calls != kAny) {
                EXPECT_EQ(static_cast<int64_t>(source.Calls()), fill.calls);
            }
            if (fill.held >= 0) {
                EXPECT_EQ(Peer::HoldsFrame(*renderer), fill.held == 1);
            }
            if (fill.carryHoldsFrame >= 0) {
                EXPECT_EQ(Peer::CarryOverHoldsFrame(*renderer), fill.carryHoldsFrame == 1);
            }
            if (HasFatalFailure()) return;
        }
        renderer.reset();  // drops the held frame before the source goes
    }
}

TEST_F(FillHalfTest, LargerCarryOverStorageStaysForLaterFrames) {
    ScriptedSource source(kS16,
                          {Frames(2000), Frames(12000), Frames(1000, 10), Frames(11000), Frames(1000, 20)});
    ASSERT_TRUE(OpenOn(source));
    for (int half : {0, 1, 0, 1}) {
        Buffer()->ClearLocks();
        Peer::FillHalf(*renderer, half);
    }
    const IBlob* const larger = Peer::Blob(*renderer);
    ASSERT_EQ(Peer::BlobSize(*renderer), 48000u);
    for (int half : {0, 1, 0, 1}) {
        Buffer()->ClearLocks();
        Peer::FillHalf(*renderer, half);
    }
    EXPECT_EQ(Peer::Blob(*renderer), larger) << "a frame that fits the larger storage must not replace it";
}

// Start times of the halves, in microseconds of the stream.
TEST_F(FillHalfTest, HalfStartTimes) {
    struct Case {
        const char* name;
        StreamFormat format;
        std::vector<ScriptedSource::Step> script;
        int64_t seekTo;           // -1: no Seek after Open
        std::vector<int> halves;  // fills made in this order
        int64_t start;            // halfStartTime of the last half filled
    };
    const Case cases[] = {
        // The frame held is all that was taken: half 0 starts at the stream's
        // start, not at the difference of two rounded durations.
        {"first fill after Open, 1024 frames at 44 100 Hz", S16(2, 44100), {Frames(1024, 100)}, -1, {0}, 0},
        // 22 300 frames, of which a tail of 1 000 bytes (250 frames) is left:
        // half 1 starts at frame 22 050, exactly 500 000.
        {"a tail of 1000 bytes is the rest of the frames taken",
         S16(2, 44100),
         {Frames(21800), Frames(500), Frames(1024, 100)},
         -1,
         {0, 1},
         500000},
        {"fill of half 0 right after Seek starts at 0", S16(2, 44100), {Frames(1024, 100)}, 7000000, {0}, 0},
        {"after Seek, the next half starts where the frames taken end",
         kS16,
         {Frames(1000, 100)},
         3000000,
         {0, 1},
         500000},
        {"frames of odd durations: the sum is rounded once",
         S16(2, 44100),
         {Frames(441, 400)},
         -1,
         {0, 1, 0},
         1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeRenderer();
        ScriptedSource source(c.format, c.script);
        ASSERT_TRUE(OpenOn(source));
        if (c.seekTo >= 0) renderer->Seek(c.seekTo);
        for (int half : c.halves) {
            Buffer()->ClearLocks();
            Peer::FillHalf(*renderer, half);
        }
        EXPECT_EQ(Peer::HalfStartTime(*renderer, c.halves.back()), c.start);
        if (c.seekTo >= 0) {
            EXPECT_EQ(Peer::BaseTime(*renderer), c.seekTo);
        }
        renderer.reset();
    }
}

TEST_F(FillHalfTest, TailIsCountedInTheTakenDuration) {
    ScriptedSource source(S16(2, 44100), {Frames(21800), Frames(500), Frames(1024, 100)});
    ASSERT_TRUE(OpenOn(source));
    Peer::FillHalf(*renderer, 0);
    EXPECT_EQ(Peer::CarryOverBytes(*renderer), 1000u);
    EXPECT_EQ(Peer::TakenMicros(*renderer), 505669);  // 22 300 frames: 505 668.93
}

TEST_F(FillHalfTest, NoSoundBufferFillsNothing) {
    EXPECT_FALSE(Peer::FillHalf(*renderer, 0));
    EXPECT_EQ(Peer::HalvesWritten(*renderer), 0u);
    EXPECT_EQ(Peer::HalfStartTime(*renderer, 0), 0);
    EXPECT_EQ(sound->locks.load(), 0);
}

TEST_F(FillHalfTest, NoSourceWritesWhatIsHeldAndSaysNothingCame) {
    ScriptedSource source(kS16, {Frames(1000, 4)});
    ASSERT_TRUE(OpenOn(source));
    Peer::DetachSource(*renderer);
    EXPECT_FALSE(Peer::FillHalf(*renderer, 0));
    EXPECT_NE(Peer::HalfStartTime(*renderer, 0), kNoTime) << "the no-time value is never a half's start time";
    EXPECT_EQ(Peer::HalfStartTime(*renderer, 0), 0);
    EXPECT_FALSE(Peer::HoldsFrame(*renderer));
}

#if KESTRO_COUNT_ALLOCATIONS
TEST_F(FillHalfTest, SteadyFillsAllocateNothing) {
    // Frames made beforehand, so that only the renderer's own work is counted;
    // some cross the halves, so the carry-over is used too.
    const uint64_t atStart = allocations;
    std::vector<boost::intrusive_ptr<IAudioFrame>> frames;
    for (uint64_t i = 0; i < 200; ++i) {
        const uint32_t count = i % 3 == 0 ? 2100 : 700;
        frames.push_back(FakeAudioFrame::Make(kS16, count, MakePattern(kS16, 0, count)));
    }
    FrameQueue source(std::move(frames));
    ASSERT_TRUE(OpenOn(source));
    TestSoundBuffer* const buffer = Buffer();
    for (int half : {0, 1}) {  // the first fill of each half may set up what it needs
        buffer->ClearLocks();
        Peer::FillHalf(*renderer, half);
    }
    const uint64_t before = allocations;
    ASSERT_GT(before, atStart) << "the counter sees no allocation at all";
    for (int i = 0; i < 20; ++i) {
        buffer->ClearLocks();
        EXPECT_TRUE(Peer::FillHalf(*renderer, i % 2));
    }
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(Peer::BlobSize(*renderer), 32000u) << "no frame was longer than the carry-over storage";
}
#endif

}  // namespace
