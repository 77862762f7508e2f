// The frame carry-over on its own: frames begun into halves with some room
// left, and the rest written at the following fills, with storage that can
// be had, that must grow, or that cannot be had at all. Every byte written
// must be the frame's next byte; the frame itself is kept only while its rest
// is written from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/FrameCarryOver.h"
#include "runtime/BlobFF.h"
#include "tests/support/FakeAudioFrame.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

// Drives a FrameCarryOver through rows of Begin and WriteTo calls and compares the bytes that come
// out with those of the frames put in. The maker given to the constructor decides whether storage
// can be had, and so whether a rest waits in storage or in the frame itself. The checks after a
// step cover the bytes written, the rest, the storage size and whether a frame is held; those
// after a row cover the whole byte sequence and the frames still alive. Two further tests cover
// Reserve and Clear. One second of this format is 8000 * 4 = 32 000 bytes, which the table test
// reserves first.
const StreamFormat kS16 = S16(2, 8000);  // 4 bytes a sample frame

// Refuses any size, so Reserve reports false and a rest has to be written from the frame itself.
boost::intrusive_ptr<IBlob> NoBlob(uint64_t) { return {}; }
// Storage up to one second of kS16 only.
boost::intrusive_ptr<IBlob> UpToASecond(uint64_t size) {
    // 32 000 bytes are granted and 48 000 refused, so the first Reserve works and the later growth
    // fails.
    return size <= 32000 ? Proc::BlobFF::Create(size) : boost::intrusive_ptr<IBlob>();
}

struct Step {
    enum Kind { Begin, WriteTo } kind;
    // A multiple of 4 for Begin, because the test divides it by the bytes of a sample frame and
    // would drop a remainder; Write leaves it 0.
    uint32_t bytes;  // Begin: the frame's length; both: the room
    uint32_t room;
    uint32_t written;    // bytes the step writes
    uint32_t remaining;  // afterwards
    // The size of the whole storage, not the part in use: it stays 32 000 after a rest of 8000 has
    // been written out.
    uint64_t storage;    // afterwards
    bool holdsFrame;     // afterwards
};
Step Begin(uint32_t frameBytes, uint32_t room, uint32_t written, uint32_t remaining, uint64_t storage,
           bool holds = false) {
    return {Step::Begin, frameBytes, room, written, remaining, storage, holds};
}
Step Write(uint32_t room, uint32_t written, uint32_t remaining, uint64_t storage, bool holds = false) {
    return {Step::WriteTo, 0, room, written, remaining, storage, holds};
}

struct Row {
    const char* name;
    FrameCarryOver::BlobMaker maker;
    bool reserved;  // whether the storage of one second (32 000 bytes) is had
    std::vector<Step> steps;
};

// A frame of 12 000 bytes with 4000 written leaves 8000, which fits the 32 000 reserved. One of 48
// 000 with 8000 written leaves 40 000, which does not, and the storage becomes 48 000, the frame's
// full length rather than the rest's. Where that growth is refused the frame is held until its
// rest is out, yet the next frame, with a rest of 8000, goes through the old 32 000 without being
// held.
const Row kRows[] = {
    {"a frame that fits leaves nothing", &Proc::BlobFF::Create, true, {Begin(4000, 16000, 4000, 0, 32000)}},
    {"a frame longer than the room: the head now, the rest next",
     &Proc::BlobFF::Create,
     true,
     {Begin(12000, 4000, 4000, 8000, 32000), Write(16000, 8000, 0, 32000)}},
    {"a rest longer than the storage: it grows to the frame's length",
     &Proc::BlobFF::Create,
     true,
     {Begin(48000, 8000, 8000, 40000, 48000), Write(16000, 16000, 24000, 48000),
      Write(16000, 16000, 8000, 48000), Write(16000, 8000, 0, 48000)}},
    {"larger storage stays for later frames",
     &Proc::BlobFF::Create,
     true,
     {Begin(48000, 8000, 8000, 40000, 48000), Write(40000, 40000, 0, 48000),
      Begin(30000, 6000, 6000, 24000, 48000), Write(24000, 24000, 0, 48000)}},
    {"no storage can be had: the frame itself is kept until its rest is written",
     &NoBlob,
     false,
     {Begin(12000, 4000, 4000, 8000, 0, true), Write(5000, 5000, 3000, 0, true), Write(16000, 3000, 0, 0)}},
    {"storage cannot grow: the frame is kept, the smaller storage stays",
     &UpToASecond,
     true,
     {Begin(48000, 8000, 8000, 40000, 32000, true), Write(40000, 40000, 0, 32000),
      Begin(12000, 4000, 4000, 8000, 32000), Write(8000, 8000, 0, 32000)}},
    {"no room at all: the whole frame is the rest",
     &Proc::BlobFF::Create,
     true,
     {Begin(4000, 0, 0, 4000, 32000), Write(4000, 4000, 0, 32000)}},
};

TEST(FrameCarryOver, Table) {
    // The count covers all fake frames, so the test compares with its value at the start rather
    // than with zero.
    const int aliveBefore = FakeAudioFrame::Alive().load();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        FrameCarryOver carry(row.maker);
        EXPECT_EQ(carry.Reserve(32000), row.reserved);
        std::vector<uint8_t> expected;  // every frame byte begun, in order
        std::vector<uint8_t> out;       // every byte written, in order
        // Counts sample frames, not bytes, and runs on through a row: after a frame of 48 000
        // bytes the next pattern starts at 12 000.
        uint64_t next = 0;
        int index = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // Exactly as large as the step's room. With a room of 0 the vector is empty and data()
            // may be null, so nothing may be written there.
            std::vector<uint8_t> half(step.room);
            uint32_t written = 0;
            if (step.kind == Step::Begin) {
                // A frame may begin only when the one before it is written out. ASSERT leaves the
                // whole test, so the later rows would not run.
                ASSERT_EQ(carry.Remaining(), 0u) << "the row begins a frame over a rest";
                const uint32_t frames = step.bytes / 4;
                std::vector<uint8_t> bytes = MakePattern(kS16, next, frames);
                next += frames;
                // Copied here because the next statements move the bytes into the frame.
                expected.insert(expected.end(), bytes.begin(), bytes.end());
                auto frame = FakeAudioFrame::Make(kS16, frames, std::move(bytes));
                // Taken before the frame is moved from, since the order in which a call's
                // arguments are evaluated is not fixed.
                const FrameBytes fb = FrameBytes::Of(*frame);
                written = carry.Begin(std::move(frame), fb, half.data(), step.room);
            } else {
                written = carry.WriteTo(half.data(), step.room);
            }
            EXPECT_EQ(written, step.written);
            out.insert(out.end(), half.begin(), half.begin() + written);
            EXPECT_EQ(carry.Remaining(), step.remaining);
            EXPECT_EQ(carry.StorageBytes(), step.storage);
            EXPECT_EQ(carry.HoldsFrame(), step.holdsFrame);
        }
        EXPECT_EQ(carry.Remaining(), 0u) << "the row leaves a rest unwritten";
        EXPECT_EQ(out, expected) << "bytes lost, repeated or reordered";
        // carry is still in scope here, so the count shows that it let the frame go once the rest
        // was written, not that its destructor did.
        EXPECT_EQ(FakeAudioFrame::Alive().load(), aliveBefore) << "a frame is still held";
    }
}

TEST(FrameCarryOver, ReserveGivesZeroedStorageAndForgetsTheRest) {
    FrameCarryOver carry(&Proc::BlobFF::Create);
    ASSERT_TRUE(carry.Reserve(1000));
    IBlob* const storage = carry.Storage();
    ASSERT_NE(storage, nullptr);
    const uint8_t* const bytes = storage->GetData();
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1000), std::vector<uint8_t>(1000, 0));

    std::vector<uint8_t> half(100);
    auto frame = FakeAudioFrame::Make(kS16, 100, MakePattern(kS16, 0, 100));
    // 100 sample frames are 400 bytes: 100 go into the half and 300 remain, well within the 1000
    // reserved. The second Reserve then has a rest to discard.
    carry.Begin(frame, FrameBytes::Of(*frame), half.data(), 100);
    ASSERT_EQ(carry.Remaining(), 300u);
    ASSERT_TRUE(carry.Reserve(2000));
    EXPECT_EQ(carry.Remaining(), 0u);
    EXPECT_EQ(carry.StorageBytes(), 2000u);
}

TEST(FrameCarryOver, ClearDropsAHeldFrame) {
    const int aliveBefore = FakeAudioFrame::Alive().load();
    // With no storage to be had, the 300 bytes left after Begin can only be kept by holding the
    // frame, which gives Clear something to release.
    FrameCarryOver carry(&NoBlob);
    std::vector<uint8_t> half(100);
    {
        auto frame = FakeAudioFrame::Make(kS16, 100, MakePattern(kS16, 0, 100));
        const FrameBytes fb = FrameBytes::Of(*frame);
        // The move and the end of this block give up the test's own reference, so the one extra
        // frame counted below is kept alive by carry.
        carry.Begin(std::move(frame), fb, half.data(), 100);
    }
    ASSERT_TRUE(carry.HoldsFrame());
    EXPECT_EQ(FakeAudioFrame::Alive().load(), aliveBefore + 1);
    carry.Clear();
    EXPECT_FALSE(carry.HoldsFrame());
    EXPECT_EQ(carry.Remaining(), 0u);
    EXPECT_EQ(FakeAudioFrame::Alive().load(), aliveBefore);
}

}  // namespace
