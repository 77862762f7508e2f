// The sound buffer's own rules, checked one callback at a time: the volume
// mapping, which spans Lock accepts, how Unlock matches, how the callback
// plays, waits, wraps and forgets what it played, and which formats open.
//
// Most tests use a ring of 1000 bytes of unsigned 8-bit mono, so a byte is a
// sample; the disk driver's own requests (1024 bytes) are larger than that
// ring and play silence only, so the callbacks run here are the only ones
// that touch the ring.
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "tests/support/SoundBufferPeer.h"
#include "tests/support/SoundTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using std::chrono::milliseconds;
// Small enough to check byte by byte, and smaller than the 1024 bytes the disk driver asks for, so
// those requests find the ring too small and leave its cursor and list alone. A larger ring would
// let them race with the callbacks the tests run.
constexpr uint32_t kRing = 1000;
// The two states of a listed span: locked while a writer still fills it, ready once Unlock has
// released it to the callback.
constexpr int32_t kReady = SoundBufferSDL20::kReady;
constexpr int32_t kLocked = SoundBufferSDL20::kLocked;

const StreamFormat kProbe = U8(1, 8000);  // ring of 125 ms; Lock gives up after 375 ms

// Ring bytes of the probe: a counter that never equals silence.
std::vector<uint8_t> ProbePattern() { return MakePattern(kProbe, 0, kRing); }

// Gives each test a fresh, stopped buffer with an empty region list, plus the pattern that List
// writes into it. Because pattern byte i belongs at ring offset i, whatever a callback plays can
// be compared with PatternAt for the same span.
class SoundBufferTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        buffer = MakeBuffer(kProbe, kRing);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // buffer without checking it. TearDown still runs then, and resetting an empty pointer
        // does no harm.
        ASSERT_TRUE(buffer);
        pattern = ProbePattern();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the buffer goes while whatever the base fixture set up is still
        // there.
        buffer.reset();
        SoundTest::TearDown();
    }

    // Finds the ring's address by locking an empty span at offset 0, which overlaps nothing and so
    // cannot wait. The lock still adds an entry, hence the ClearLocks, which also drops every
    // other entry: call this before listing spans that the test needs.
    uint8_t* RingStart() {
        void* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(buffer->Lock(0, 0, &data, &length), 0);
        buffer->ClearLocks();
        return static_cast<uint8_t*>(data);
    }

    // Lists the span [offset, offset + bytes) holding the pattern, ready or locked.
    void List(uint32_t offset, uint32_t bytes, int32_t state) {
        // Goes through the public calls a writer uses: Lock, copy, then Unlock for a ready span,
        // or no Unlock to leave it locked. The copy has to come before Unlock, since a released
        // span may be played at once. A failed ASSERT returns from this helper alone, and the
        // calling test goes on.
        void* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(buffer->Lock(offset, bytes, &data, &length), 0);
        std::memcpy(data, pattern.data() + offset, bytes);
        if (state == kReady) {
            ASSERT_EQ(buffer->Unlock(data, length), 0);
        }
    }

    // Does not wrap: offset + bytes must be at most kRing. A span across the ring's end has to be
    // joined from two calls.
    std::vector<uint8_t> PatternAt(uint32_t offset, uint32_t bytes) const {
        return {pattern.begin() + offset, pattern.begin() + offset + bytes};
    }

    BufferPtr buffer;
    std::vector<uint8_t> pattern;
};

// Volumes are clamped to 0..100 and then scaled by 128 / 100, written as 32 / 25 and rounded down.
// So 25 gives 32 exactly, while 99 gives 3168 / 25 = 126.72, hence 126. INT32_MAX would overflow
// if it were multiplied before being clamped.
TEST_F(SoundBufferTest, SetVolumeMapsTheRendererScaleOntoSdlMixVolume) {
    const struct {
        int32_t volume;
        int32_t mixVolume;
    } rows[] = {{INT32_MIN, 0}, {-1, 0},   {0, 0},     {1, 1},     {25, 32},    {50, 64},
                {75, 96},       {99, 126}, {100, 128}, {101, 128}, {1000, 128}, {INT32_MAX, 128}};
    for (const auto& row : rows) {
        SCOPED_TRACE("volume " + std::to_string(row.volume));
        EXPECT_EQ(buffer->SetVolume(row.volume), 0);
        EXPECT_EQ(SoundPeer::MixVolume(*buffer), row.mixVolume);
    }
    // Covers the whole valid range, so a mapping that rounds to nearest fails here: volume 3 is
    // 3.84 and must give 3.
    for (int32_t volume = 0; volume <= 100; ++volume) {
        buffer->SetVolume(volume);
        EXPECT_EQ(SoundPeer::MixVolume(*buffer), volume * 32 / 25) << "volume " << volume;
    }
}

TEST_F(SoundBufferTest, NewBufferIsStoppedAtOffsetZeroAtFullVolume) {
    EXPECT_FALSE(buffer->IsPlaying());
    EXPECT_EQ(Cursor(*buffer), 0u);
    EXPECT_EQ(SoundPeer::MixVolume(*buffer), 128);
    EXPECT_TRUE(SoundPeer::Regions(*buffer).empty());
    EXPECT_EQ(buffer->GetRefCount(), 1u);
    // Play's argument makes no difference to the result: 0, 1 and an arbitrary number all return 0
    // and start the buffer.
    for (uint32_t argument : {0u, 1u, 12345u}) {
        SCOPED_TRACE("Play(" + std::to_string(argument) + ")");
        EXPECT_EQ(buffer->Play(argument), 0);
        EXPECT_TRUE(buffer->IsPlaying());
        buffer->Stop();
        EXPECT_FALSE(buffer->IsPlaying());
    }
}

TEST_F(SoundBufferTest, LockAcceptsSpansInsideTheRingAndRefusesOthers) {
    // Taken before the rows, because RingStart clears the list. It gives the base address that
    // each accepted Lock is measured from.
    uint8_t* ring = RingStart();
    // The limits lie at the ring's end: an empty span at offset 1000 is accepted, one byte there
    // is not. {UINT32_MAX, 2} and {2, UINT32_MAX} both add up to 1 in 32 bits, so a plain check of
    // offset + bytes against the ring size would let them through. {UINT32_MAX, 0} shows that an
    // empty span must start inside the ring or at its end too.
    const struct {
        uint32_t offset, bytes;
        int32_t result;
    } rows[] = {
        {0, 500, 0},        {500, 500, 0},      {999, 1, 0},        {0, kRing, 0},
        {kRing, 0, 0},      {500, 501, 1},      {0, kRing + 1, 1},  {kRing, 1, 1},
        {UINT32_MAX, 2, 1}, {2, UINT32_MAX, 1}, {UINT32_MAX, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("Lock(" + std::to_string(row.offset) + ", " + std::to_string(row.bytes) + ")");
        void* data = &data;  // sentinels: a refused Lock stores nothing
        uint32_t length = 0xDEAD;
        EXPECT_EQ(buffer->Lock(row.offset, row.bytes, &data, &length), row.result);
        if (row.result == 0) {
            EXPECT_EQ(data, ring + row.offset);
            EXPECT_EQ(length, row.bytes);
            EXPECT_EQ(SoundPeer::Regions(*buffer),
                      (std::vector<Region>{{row.offset, row.offset + row.bytes, kLocked}}));
        } else {
            EXPECT_EQ(data, &data);
            EXPECT_EQ(length, 0xDEADu);
            EXPECT_TRUE(SoundPeer::Regions(*buffer).empty());
        }
        // Without this the next span could overlap the one still listed, as [999, 1000) does [500,
        // 1000), and Lock would wait and fail. The check above also expects exactly one entry.
        buffer->ClearLocks();
    }

    void* data = nullptr;
    uint32_t length = 0;
    // Both output pointers are required. A null one is refused with 1, and no entry stays behind
    // that could block later writers.
    EXPECT_EQ(buffer->Lock(0, 10, nullptr, &length), 1);
    EXPECT_EQ(buffer->Lock(0, 10, &data, nullptr), 1);
    EXPECT_TRUE(SoundPeer::Regions(*buffer).empty());
}

// Spans are half open: [0, 500) ends before byte 500 and [500, 1000) starts with it, so they share
// no byte.
TEST_F(SoundBufferTest, LockOfAnAdjacentSpanDoesNotWait) {
    List(0, 500, kReady);
    void* data = nullptr;
    uint32_t length = 0;
    // Overlap would make this wait out its bound and fail on a stopped buffer.
    EXPECT_EQ(buffer->Lock(500, 500, &data, &length), 0);
    EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{0, 500, kReady}, {500, 1000, kLocked}}));
}

// A Lock that overlaps a listed span waits for that entry to go, which on a stopped buffer does
// not happen, so each row lasts the full bound of 375 ms. One shared byte is enough: [499, 509)
// meets [0, 500) in byte 499. A locked entry blocks just as a ready one does.
TEST_F(SoundBufferTest, LockGivesUpOnASpanAStoppedBufferNeverPlays) {
    const struct {
        const char* name;
        int32_t listedState;
        uint32_t offset, bytes;
    } rows[] = {{"ready span, same span", kReady, 0, 500},
                {"ready span, overlapping its last byte", kReady, 499, 10},
                {"locked span, inside it", kLocked, 250, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        buffer->ClearLocks();
        List(0, 500, row.listedState);
        void* data = &data;
        uint32_t length = 0xDEAD;
        EXPECT_EQ(buffer->Lock(row.offset, row.bytes, &data, &length), 1);
        // Giving up differs from refusing a bad span: here the outputs are overwritten with null
        // and 0, whereas a span outside the ring leaves them as they were. The return value is 1
        // in both cases.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        // The failed attempt adds no entry of its own and leaves the old one in its state.
        EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{0, 500, row.listedState}}));
    }
}

// A span is matched by both its start address and its length. Unlock returns 0 even when nothing
// matches, so the result tells the caller nothing and the list has to be read to see the effect.
// Releasing a span that is already ready changes nothing.
TEST_F(SoundBufferTest, UnlockReleasesOnlyTheExactSpanThatLockHandedOut) {
    void* data = nullptr;
    uint32_t length = 0;
    // Starting at 100 and ending at 600 leaves room on both sides, so the near misses one byte
    // earlier, later or longer are still addresses inside the ring.
    ASSERT_EQ(buffer->Lock(100, 500, &data, &length), 0);
    auto* at = static_cast<uint8_t*>(data);
    uint8_t elsewhere[600];
    const struct {
        const char* name;
        void* address;
        uint32_t bytes;
        int32_t stateAfter;
    } rows[] = {
        {"shorter", at, 499, kLocked},
        {"longer", at, 501, kLocked},
        {"one byte later", at + 1, 499, kLocked},
        {"one byte earlier", at - 1, 501, kLocked},
        {"null", nullptr, 0, kLocked},
        {"outside the ring", elsewhere, 500, kLocked},
        {"exact", at, 500, kReady},
        {"exact again", at, 500, kReady},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(buffer->Unlock(row.address, row.bytes), 0);
        EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{100, 600, row.stateAfter}}));
    }
}

// One Unlock must release every entry with that address and length and not stop at the first.
// Equal entries can arise with empty spans, as here at offset 1000, where both locks hand out the
// same address.
TEST_F(SoundBufferTest, UnlockReleasesEveryMatchingEntry) {
    // Empty spans never overlap, so the same one can be listed twice.
    void* first = nullptr;
    void* second = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(buffer->Lock(kRing, 0, &first, &length), 0);
    ASSERT_EQ(buffer->Lock(kRing, 0, &second, &length), 0);
    ASSERT_EQ(first, second);
    EXPECT_EQ(buffer->Unlock(first, 0), 0);
    EXPECT_EQ(SoundPeer::Regions(*buffer),
              (std::vector<Region>{{kRing, kRing, kReady}, {kRing, kRing, kReady}}));
}

// ClearLocks drops locked entries as well as ready ones. If either were left, the Lock of the
// whole ring below would overlap it, wait out its bound and return 1.
TEST_F(SoundBufferTest, ClearLocksForgetsEverySpanSoTheRingCanBeWrittenAfresh) {
    List(0, 500, kReady);
    List(500, 500, kLocked);
    buffer->ClearLocks();
    EXPECT_TRUE(SoundPeer::Regions(*buffer).empty());
    void* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(buffer->Lock(0, kRing, &data, &length), 0);
}

TEST_F(SoundBufferTest, SetCurrentPositionMovesTheCursorOnlyInsideTheRing) {
    List(0, 500, kReady);
    // The rows build on each other: a refused offset leaves the cursor where the row before put
    // it, so 1000 leaves 500 and UINT32_MAX leaves 999. The last valid cursor is 999, although
    // Lock accepts an empty span at 1000. Moving the cursor does not touch the list, even when it
    // jumps over a ready span.
    const struct {
        uint32_t offset, cursorAfter;
    } rows[] = {{500, 500}, {kRing, 500}, {kRing - 1, kRing - 1}, {UINT32_MAX, kRing - 1}, {0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE("SetCurrentPosition(" + std::to_string(row.offset) + ")");
        buffer->SetCurrentPosition(row.offset);
        EXPECT_EQ(Cursor(*buffer), row.cursorAfter);
        EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{0, 500, kReady}}));
    }
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr), 1);
}

TEST_F(SoundBufferTest, CallbackPlaysFromTheCursorAndWrapsAtTheRingEnd) {
    // An entry goes once its last byte has been played. From 0, 100 bytes end inside [0, 500), so
    // it stays; from 450 they run to 550, so [0, 500) goes and [500, 1000) stays. From 900, 200
    // bytes finish [500, 1000) and then play only the first 100 of [0, 500), which stays.
    const struct {
        uint32_t cursor, length, cursorAfter;
        std::vector<uint8_t> expected;
        std::vector<Region> regionsAfter;
    } rows[] = {
        {0, 100, 100, PatternAt(0, 100), {{0, 500, kReady}, {500, 1000, kReady}}},
        {450, 100, 550, PatternAt(450, 100), {{500, 1000, kReady}}},
        // k = 100 bytes before the end, request 200: the last 100, then 100 from the start.
        {900,
         200,
         100,
         [&] {
             auto v = PatternAt(900, 100);
             auto w = PatternAt(0, 100);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }(),
         {{0, 500, kReady}}},
        // Exactly `length` before the end: the cursor lands on 0.
        {800, 200, 0, PatternAt(800, 200), {{0, 500, kReady}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("cursor " + std::to_string(row.cursor) + ", length " + std::to_string(row.length));
        buffer->ClearLocks();
        List(0, 500, kReady);
        List(500, 500, kReady);
        buffer->SetCurrentPosition(row.cursor);
        EXPECT_EQ(RunCallback(*buffer, row.length), row.expected);
        EXPECT_EQ(Cursor(*buffer), row.cursorAfter);
        EXPECT_EQ(SoundPeer::Regions(*buffer), row.regionsAfter);
    }
    // Both halves were listed as ready each time, so no callback may have given up waiting, the
    // ones that wrapped included.
    EXPECT_EQ(SoundPeer::Starved(*buffer), 0u);
}

TEST_F(SoundBufferTest, CleanUpForgetsReadyEntriesThatEndInsideThePlayedSpan) {
    // A ready entry goes when its end lies after the cursor and at or before the end of the played
    // span. Playing [0, 100) removes the entry ending at 100. Playing [100, 200) keeps that same
    // entry, whose end equals the cursor, and also the one ending at 201, which has one byte left
    // to play.
    const struct {
        const char* name;
        std::vector<Region> listed;  // listed in this order
        uint32_t cursor, length;
        std::vector<Region> regionsAfter;
    } rows[] = {
        {"ready entry ending at the span's end is gone",
         {{0, 100, kReady}, {100, 201, kReady}},
         0,
         100,
         {{100, 201, kReady}}},
        {"ready entry ending one byte later stays",
         {{0, 100, kReady}, {100, 201, kReady}},
         100,
         100,
         {{0, 100, kReady}, {100, 201, kReady}}},
        {"several ready entries go, a locked one after them stays",
         {{0, 100, kReady}, {100, 200, kReady}, {200, 300, kLocked}},
         0,
         200,
         {{200, 300, kLocked}}},
        {"ready entry before the span stays",
         {{0, 100, kReady}, {100, 300, kReady}},
         150,
         100,
         {{0, 100, kReady}, {100, 300, kReady}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        buffer->ClearLocks();
        // Listing in the row's order matters, because the regions are compared as a sequence.
        for (const Region& r : row.listed) List(r.start, r.end - r.start, r.state);
        buffer->SetCurrentPosition(row.cursor);
        EXPECT_EQ(RunCallback(*buffer, row.length), PatternAt(row.cursor, row.length));
        EXPECT_EQ(SoundPeer::Regions(*buffer), row.regionsAfter);
    }
}

// The callback plays a span only when every byte of it is written and
// released: a locked entry (still being written) or a gap inside the span
// keeps it silent, with the cursor and the list as they were.
TEST_F(SoundBufferTest, LockedOrUnlistedBytesInsideASpanKeepItFromPlaying) {
    const struct {
        const char* name;
        std::vector<Region> listed;
    } rows[] = {
        {"locked entry in the middle", {{0, 100, kReady}, {100, 200, kLocked}, {200, 300, kReady}}},
        {"gap in the middle", {{0, 100, kReady}, {200, 300, kReady}}},
        {"locked at the end", {{0, 100, kReady}, {100, 300, kLocked}}},
        {"nothing listed", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        buffer->ClearLocks();
        for (const Region& r : row.listed) List(r.start, r.end - r.start, r.state);
        buffer->SetCurrentPosition(0);
        // The count runs on over the buffer's life, so each row compares it with its own starting
        // value.
        const uint64_t starved = SoundPeer::Starved(*buffer);
        EXPECT_EQ(RunCallback(*buffer, 300), std::vector<uint8_t>(300, kProbe.SilenceByte()));
        EXPECT_EQ(Cursor(*buffer), 0u);
        // Ready entries inside the span must survive too, since none of their bytes were played.
        // Dropping them would let a writer overwrite sound that is still to come.
        EXPECT_EQ(SoundPeer::Regions(*buffer), row.listed);
        EXPECT_EQ(SoundPeer::Starved(*buffer), starved + 1);
    }
}

TEST_F(SoundBufferTest, SpanWaitingOnALockedEntryPlaysOnceItIsUnlocked) {
    List(0, 500, kReady);
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(buffer->Lock(500, 500, &data, &length), 0);
    std::memcpy(data, pattern.data() + 500, 500);
    // The request for 200 bytes covers [400, 600), so its first half is ready and its second half
    // locked. Nothing may play until both are: the ready 100 bytes are not played on their own.
    buffer->SetCurrentPosition(400);

    // Not written yet: the wait runs out, the request stays silent, nothing moves.
    EXPECT_EQ(RunCallback(*buffer, 200), std::vector<uint8_t>(200, kProbe.SilenceByte()));
    EXPECT_EQ(Cursor(*buffer), 400u);
    EXPECT_EQ(SoundPeer::Starved(*buffer), 1u);

    ASSERT_EQ(buffer->Unlock(data, length), 0);
    EXPECT_EQ(RunCallback(*buffer, 200), PatternAt(400, 200));
    EXPECT_EQ(Cursor(*buffer), 600u);
    // [0, 500) ended inside the played span and is gone. [500, 1000) still holds 400 unplayed
    // bytes from 600 on.
    EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{500, 1000, kReady}}));
}

// Readiness is judged separately for the part before the ring's end and the part after it. A
// wrapped request can therefore play half, unlike one that meets a gap without wrapping, which
// stays silent as a whole.
TEST_F(SoundBufferTest, SecondPartThatIsNotReadyLeavesTheCursorAfterTheFirst) {
    // [900, 1000) is written, [0, 100) is not: the first part plays, the rest
    // stays silent, and the cursor waits at 0 for the unwritten bytes.
    List(500, 500, kReady);
    buffer->SetCurrentPosition(900);
    std::vector<uint8_t> expected = PatternAt(900, 100);
    // The first 100 bytes are the pattern; resize fills the other 100 with the format's silence.
    expected.resize(200, kProbe.SilenceByte());
    EXPECT_EQ(RunCallback(*buffer, 200), expected);
    EXPECT_EQ(Cursor(*buffer), 0u);
    // The first part reached 1000, the end of [500, 1000), so that entry was forgotten although
    // the second part did not play.
    EXPECT_TRUE(SoundPeer::Regions(*buffer).empty());

    List(0, 500, kReady);
    EXPECT_EQ(RunCallback(*buffer, 100), PatternAt(0, 100));
    EXPECT_EQ(Cursor(*buffer), 100u);
}

inline uint64_t PlayedBytes(SoundBufferSDL20& buffer) {
    // Starts at a value no test expects, so a call that stores nothing cannot pass for a count of
    // 0.
    uint64_t played = UINT64_MAX;
    EXPECT_EQ(buffer.GetPlayedBytes(&played), 0);
    return played;
}

// The count of played bytes grows by what the callback mixed from the ring,
// across the ring's end, and by nothing else.
TEST_F(SoundBufferTest, PlayedBytesCountWhatWasPlayedAndNothingResetsThem) {
    EXPECT_EQ(PlayedBytes(*buffer), 0u);
    EXPECT_EQ(buffer->GetPlayedBytes(nullptr), 1);
    List(0, 500, kReady);
    List(500, 500, kReady);
    // The steps run in order on one buffer, and the numbers add up: 300, then 200 across the end
    // (100 + 100) makes 500, then 400 makes 900. The count is a running total, not a position, so
    // moving the cursor to 900 leaves it at 300. The ClearLocks step is needed as well: it drops
    // [0, 500), which would otherwise block the last step's Lock of [100, 500).
    const struct {
        const char* step;
        std::function<void()> action;
        uint64_t playedAfter;
        uint32_t cursorAfter;
    } rows[] = {
        {"play 300", [&] { RunCallback(*buffer, 300); }, 300, 300},
        {"stopped callback", [&] { RunStoppedCallback(*buffer, 200); }, 300, 300},
        {"move the cursor", [&] { buffer->SetCurrentPosition(900); }, 300, 900},
        {"play 200 across the end", [&] { RunCallback(*buffer, 200); }, 500, 100},
        {"Stop", [&] { buffer->Stop(); }, 500, 100},
        {"ClearLocks", [&] { buffer->ClearLocks(); }, 500, 100},
        {"callback waiting in vain", [&] { RunCallback(*buffer, 100); }, 500, 100},
        {"a request of the ring's size", [&] { RunCallback(*buffer, kRing); }, 500, 100},
        {"write and play 400",
         [&] {
             List(100, 400, kReady);
             RunCallback(*buffer, 400);
         },
         900, 500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        row.action();
        EXPECT_EQ(PlayedBytes(*buffer), row.playedAfter);
        EXPECT_EQ(Cursor(*buffer), row.cursorAfter);
    }
}

// The notice that wakes a writer: called once per mark, right after the
// callback whose played count reaches it; a mark already passed is noticed
// after the next callback; a cleared notice is not called. SDL's own
// callbacks (larger than this ring) play nothing, but may be the next
// callback that notices a passed mark.
TEST_F(SoundBufferTest, PlayedNoticeComesOnceAfterTheCallbackThatReachesTheMark) {
    // Atomic because the notice may run on SDL's audio thread while the test reads the count.
    std::atomic<int> notices{0};
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the void pointer. The counter must outlive the last possible call, which is why the
    // notice is cleared before the test ends.
    const Player::PlayedNotice notice{[](void* count) { ++*static_cast<std::atomic<int>*>(count); },
                                      &notices};
    buffer->SetPlayedNotice(&notice);
    List(0, 1000, kReady);
    // The played count goes 200, 400, 600. The mark of 300 is crossed by the second callback,
    // without being hit exactly, and the third must not report it again.
    buffer->NoticeWhenPlayed(300);
    RunCallback(*buffer, 200);
    EXPECT_EQ(notices.load(), 0) << "noticed before the mark";
    RunCallback(*buffer, 200);
    EXPECT_EQ(notices.load(), 1) << "not noticed by the callback that reached the mark";
    RunCallback(*buffer, 200);
    EXPECT_EQ(notices.load(), 1) << "noticed twice for one mark";

    buffer->NoticeWhenPlayed(500);  // passed already (600 played)
    RunStoppedCallback(*buffer, 100);
    // Even a callback that plays nothing reports a passed mark. It may be SDL's own callback on
    // another thread rather than the one run above, hence the wait instead of a direct check.
    EXPECT_TRUE(WaitUntil([&] { return notices.load() == 2; }, milliseconds(5000)));
    buffer->NoticeWhenPlayed(900);
    // There is one mark at a time. The next 100 bytes bring the count from 600 to 700, which
    // reaches this mark but would not have reached 900.
    buffer->NoticeWhenPlayed(700);  // replaces 900
    RunCallback(*buffer, 100);
    EXPECT_EQ(notices.load(), 3);

    buffer->SetPlayedNotice(nullptr);
    // With 700 bytes played, a mark of 0 is already passed, so a notice that was still set would
    // be called after the next callback.
    buffer->NoticeWhenPlayed(0);
    RunCallback(*buffer, 100);
    EXPECT_EQ(notices.load(), 3) << "a cleared notice was called";
}

TEST_F(SoundBufferTest, StoppedCallbackWritesSilenceAndFreezesCursorAndRegions) {
    List(0, 500, kReady);
    List(500, 500, kLocked);
    // The request would cover [300, 700), part ready and part locked. A stopped buffer looks at
    // neither and just writes silence.
    buffer->SetCurrentPosition(300);
    const auto regions = SoundPeer::Regions(*buffer);
    EXPECT_EQ(RunStoppedCallback(*buffer, 400), std::vector<uint8_t>(400, kProbe.SilenceByte()));
    EXPECT_EQ(Cursor(*buffer), 300u);
    EXPECT_EQ(SoundPeer::Regions(*buffer), regions);
}

// SDL 2 does not clear the stream before the callback, and SDL_MixAudio adds
// onto what is there, so every callback writes the whole stream.
class SoundCallbackSilenceTest : public SoundTest {};

TEST_F(SoundCallbackSilenceTest, EveryRequestTheCallbackDoesNotPlayIsWrittenWithSilence) {
    // Two reasons for silence: the buffer is stopped, or the request is at least as large as the
    // ring. A request of exactly 1000 bytes already counts as too large.
    const struct {
        StreamFormat format;
        uint32_t length;
        bool playing;
    } rows[] = {
        {U8(1, 8000), 400, false},  {S16(2, 8000), 400, false},  {S32(2, 8000), 400, false},
        {F32(2, 8000), 400, false}, {U8(1, 8000), kRing, true},  {U8(1, 8000), kRing + 1, true},
        {U8(1, 8000), 4096, true},  {S16(2, 8000), kRing, true}, {F32(1, 8000), 8192, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format.Name() + ", " + (row.playing ? "playing" : "stopped") + ", request " +
                     std::to_string(row.length));
        BufferPtr buffer = MakeBuffer(row.format, kRing);
        ASSERT_TRUE(buffer);
        const std::vector<uint8_t> bytes = MakePattern(row.format, 0, kRing / row.format.BytesPerFrame());
        // The whole ring is written and released, so the silence cannot come from missing data.
        WriteSpan(*buffer, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // One frame in, so that a callback which resets the cursor to 0 is caught as well as one
        // that advances it.
        buffer->SetCurrentPosition(static_cast<uint32_t>(row.format.BytesPerFrame()));
        const auto regions = SoundPeer::Regions(*buffer);
        const auto stream =
            row.playing ? RunCallback(*buffer, row.length) : RunStoppedCallback(*buffer, row.length);
        EXPECT_EQ(stream, std::vector<uint8_t>(row.length, row.format.SilenceByte()));
        EXPECT_EQ(Cursor(*buffer), row.format.BytesPerFrame());
        EXPECT_EQ(SoundPeer::Regions(*buffer), regions);
    }
}

TEST_F(SoundCallbackSilenceTest, NewBufferPlaysSilenceOnly) {
    for (const StreamFormat& format : {U8(1, 8000), S16(2, 8000), S32(2, 8000), F32(2, 8000)}) {
        SCOPED_TRACE(format.Name());
        // 4096 frames is more than one device request, so the silence here comes from the buffer
        // being stopped and not from the rule for requests as large as the ring.
        BufferPtr buffer = MakeBuffer(format, static_cast<uint32_t>(format.BytesPerFrame() * 4096));
        ASSERT_TRUE(buffer);
        ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*buffer) >= 3; }, milliseconds(5000)));
        EXPECT_FALSE(buffer->IsPlaying());
        EXPECT_EQ(Cursor(*buffer), 0u);
        const auto played = CloseAndReadRecording(buffer);
        // At least three callbacks had run before the close, and each fills one device buffer of
        // the recording.
        EXPECT_GE(played.size(), 3 * kDeviceFrames * format.BytesPerFrame());
        EXPECT_TRUE(AllBytes(played, 0, played.size(), format.SilenceByte()));
    }
}

// A span locked and released without being written plays what the new ring
// held: the format's silence (0x80 for unsigned 8-bit, where zero bytes would
// play as full negative swing).
TEST_F(SoundCallbackSilenceTest, NewRingHoldsTheSilenceOfItsFormat) {
    for (const StreamFormat& format : {U8(1, 8000), S16(2, 8000), S32(2, 8000), F32(2, 8000)}) {
        SCOPED_TRACE(format.Name());
        BufferPtr buffer = MakeBuffer(format, kRing);
        ASSERT_TRUE(buffer);
        void* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(buffer->Lock(0, kRing, &data, &length), 0);
        const auto* bytes = static_cast<const uint8_t*>(data);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kRing),
                  std::vector<uint8_t>(kRing, format.SilenceByte()));
        ASSERT_EQ(buffer->Unlock(data, length), 0);
        EXPECT_EQ(RunCallback(*buffer, 400), std::vector<uint8_t>(400, format.SilenceByte()));
        // The stream alone would look the same if the callback had not played at all. The cursor
        // at 400 proves that these silent bytes came from the ring.
        EXPECT_EQ(Cursor(*buffer), 400u);
    }
}

// Ring bytes that exercise SDL's mixing: every byte value, and for 32-bit
// float the values its arithmetic treats specially.
std::vector<uint8_t> AwkwardSamples(const StreamFormat& format, uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    if (format.sampleType != Player::kSampleTypeF32) {
        // 37 is odd, so any 256 consecutive values of i * 37 hit every byte value once. Adding i /
        // 256 shifts each following block, so byte 256 is 1 where byte 0 is 0.
        for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 37 + i / 256);
        return out;
    }
    // Signed zeros, denormals, infinities, a NaN and values on both sides of overflow: times 128,
    // FLT_MAX / 64 is too large for a float, while 3e38f / 200 reaches about 1.92e38 and still
    // fits.
    const float specials[] = {0.0f,     -0.0f,     1.0f,     -1.0f,        0.5f,          1e-40f,
                              -1e-40f,  FLT_MAX,   -FLT_MAX, FLT_MAX / 64, -FLT_MAX / 64, 3e38f / 200,
                              INFINITY, -INFINITY, NAN,      1.5e-45f,     123.456f,      -7.25e20f};
    // Stops at the last whole float; up to three bytes left over stay zero.
    for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
        const float value = specials[(at / 4) % (sizeof specials / sizeof specials[0])];
        std::memcpy(out.data() + at, &value, 4);
    }
    return out;
}

// Whatever the callback does at each volume, the device gets exactly what
// SDL_MixAudio makes of the ring's bytes mixed onto silence, partial samples
// at the end of a request included. (48 kHz: SDL closes each device in 43 ms.)
TEST_F(SoundCallbackSilenceTest, PlayedBytesAreWhatSdlMixesOntoSilenceAtEveryVolume) {
    // 999 is the largest request this ring plays, and it ends in a partial sample: one odd byte
    // for 16-bit formats, three for 32-bit ones. The lower volumes include some that scale
    // unevenly, such as 37, which gives 47.36 and so 47.
    const struct {
        StreamFormat format;
        int32_t volume;
        uint32_t length;
    } rows[] = {
        {U8(1, 48000), 100, 999},  {U8(2, 48000), 50, 800},  {S16(2, 48000), 100, 800},
        {S16(1, 48000), 100, 999}, {S16(2, 48000), 37, 999}, {S32(2, 48000), 100, 800},
        {S32(1, 48000), 100, 999}, {S32(2, 48000), 99, 800}, {F32(2, 48000), 100, 800},
        {F32(1, 48000), 100, 999}, {F32(2, 48000), 75, 800}, {F32(2, 48000), 1, 999},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format.Name() + " at volume " + std::to_string(row.volume) + ", request " +
                     std::to_string(row.length));
        BufferPtr buffer = MakeBuffer(row.format, kRing);
        ASSERT_TRUE(buffer);
        const std::vector<uint8_t> bytes = AwkwardSamples(row.format, kRing);
        WriteSpan(*buffer, 0, bytes.data(), kRing);
        buffer->SetVolume(row.volume);
        // Read back from the buffer, so the expected bytes use the scaled 0 to 128 volume and this
        // test does not depend on the mapping.
        const int mixVolume = SoundPeer::MixVolume(*buffer);
        const std::vector<uint8_t> source(bytes.begin(), bytes.begin() + row.length);
        EXPECT_EQ(RunCallback(*buffer, row.length), MixedOntoSilence(row.format, source, mixVolume));
    }
}

class SoundLibTest : public SoundTest {};

TEST_F(SoundLibTest, MissingDescriptionOrFormatGivesNoBufferAndLeavesTheDeviceAlone) {
    BufferPtr playing = MakeBuffer(kProbe, kRing);
    ASSERT_TRUE(playing);
    boost::intrusive_ptr<Player::ISoundLib> lib(new Player::SoundLibSDL20());
    EXPECT_EQ(lib->Initialize(), 0);
    // A description that is present but has a null format must be refused just like a null
    // description.
    Player::SoundBufferDesc noFormat{1, kRing, nullptr};
    EXPECT_FALSE(lib->CreateSoundBuffer(nullptr));
    EXPECT_FALSE(lib->CreateSoundBuffer(&noFormat));
    // The open device still calls its buffer.
    const uint64_t before = SoundPeer::Callbacks(*playing);
    EXPECT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*playing) >= before + 3; }, milliseconds(5000)));
}

TEST_F(SoundLibTest, FormatTheDeviceCannotPlayGivesNoBufferAndClosesTheOpenDevice) {
    const struct {
        const char* name;
        uint32_t sampleType;
        uint16_t channels;
        uint32_t rate;
    } rows[] = {
        {"sample type 7", 7, 2, 8000},
        {"sample type 4", 4, 2, 8000},
        {"no channels", Player::kSampleTypeS16, 0, 8000},
        {"9 channels", Player::kSampleTypeS16, 9, 8000},
        {"258 channels (low 8 bits: 2)", Player::kSampleTypeS16, 258, 8000},
        {"rate 0", Player::kSampleTypeS16, 2, 0},
        // SDL would take 2 x 1024 frames' playing time to close these.
        {"rate 1", Player::kSampleTypeS16, 2, 1},
        {"rate 3999", Player::kSampleTypeU8, 1, 3999},
    };
    boost::intrusive_ptr<Player::ISoundLib> lib(new Player::SoundLibSDL20());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BufferPtr previous = MakeBuffer(kProbe, kRing);
        ASSERT_TRUE(previous);
        // Makes sure the first device is really calling its buffer, so that the count standing
        // still later means something.
        ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*previous) >= 1; }, milliseconds(5000)));
        Player::SoundFormat format{row.sampleType, row.channels, row.rate, 0, 0, 16};
        Player::SoundBufferDesc desc{1, 4096, &format};
        EXPECT_FALSE(lib->CreateSoundBuffer(&desc));
        // Opening closed the device that was open, even though it failed.
        EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED);
        // Read after the device has stopped, so it is final. Another buffer then gets three
        // callbacks while this count stays put, which shows that the new device calls the new
        // buffer and not the old one, although the old one is still held.
        const uint64_t after = SoundPeer::Callbacks(*previous);
        BufferPtr other = MakeBuffer(kProbe, kRing);
        ASSERT_TRUE(other);
        ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*other) >= 3; }, milliseconds(5000)));
        EXPECT_EQ(SoundPeer::Callbacks(*previous), after);
    }
}

TEST_F(SoundLibTest, CreateSoundLibGivesALibraryThatMakesWorkingBuffers) {
    boost::intrusive_ptr<Player::ISoundLib> lib = Player::CreateSoundLib();
    ASSERT_TRUE(lib);
    // The pointer above holds the sole reference, so letting it go is enough to free the library.
    // The same is checked for the buffer below.
    EXPECT_EQ(lib->GetRefCount(), 1u);
    Player::SoundFormat format = ToSoundFormat(S16(2, 8000));
    Player::SoundBufferDesc desc{1, 8000, &format};
    boost::intrusive_ptr<Player::ISoundBuffer> buffer = lib->CreateSoundBuffer(&desc);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetRefCount(), 1u);
    EXPECT_FALSE(buffer->IsPlaying());
    // The device runs from the buffer's creation, before any Play: a stopped buffer is still
    // called and writes silence. Dropping the last reference to the buffer closes the device.
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    buffer.reset();
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED);
}

}  // namespace
}  // namespace Kestro::Testing
