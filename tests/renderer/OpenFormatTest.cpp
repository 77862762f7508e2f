// Opening a stream: the format derived from the first frame and handed to
// the sound library, the formats that cannot be played truthfully (refused
// with no stream left behind), and what each failing step leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RendererFixture.h"
#include "tests/support/SoundBufferPeer.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

using OpenTest = RendererFixture;

// One row of expected results: the format given to Open and the byte counts that must come out of
// it. The ring is larger than a second of sound only where the rate is odd, so that it can be cut
// into two halves of whole sample frames.
struct Derivation {
    StreamFormat format;
    uint16_t blockAlign;
    uint32_t bytesPerSecond;
    uint32_t ringBytes;  // one second, one sample frame more for an odd rate
    uint32_t blobBytes;  // one second
};

// The odd rates are the rows that tell ring and blob apart. For s32 with 3 channels at 8001 Hz a
// sample frame is 12 bytes and a second 96012; half of that would be 4000.5 frames, so the ring
// gets 8002 frames, 96024 bytes, while the blob stays at 96012.
const Derivation kDerivations[] = {
    {S16(2, 44100), 4, 176400, 176400, 176400},     {F32(8, 192000), 32, 6144000, 6144000, 6144000},
    {U8(1, 11025), 1, 11025, 11026, 11025},         {S16(1, 11025), 2, 22050, 22052, 22050},
    {S32(6, 48000), 24, 1152000, 1152000, 1152000}, {U8(2, 22050), 2, 44100, 44100, 44100},
    {F32(1, 8000), 4, 32000, 32000, 32000},         {S32(3, 8001), 12, 96012, 96024, 96012},
};

// One renderer serves all rows, so each Open after the first also replaces the stream of the row
// before. TakenMicros equal to one frame's time in each row shows that the count starts over.
TEST_F(OpenTest, FormatDerivation) {
    for (const Derivation& row : kDerivations) {
        SCOPED_TRACE(row.format.Name());
        // Clears what the previous row's Open recorded, so the format, volume and lock checks
        // below speak of this row alone.
        sound->Reset();
        ScriptedSource source(row.format, {Frames(1024, 2)});
        ASSERT_TRUE(OpenOn(source));

        const SoundFormat format = sound->LastFormat();
        const SoundBufferDesc desc = sound->LastDesc();
        EXPECT_EQ(format.sampleType, row.format.sampleType);
        EXPECT_EQ(format.channels, row.format.channels);
        EXPECT_EQ(format.sampleRate, row.format.sampleRate);
        EXPECT_EQ(format.bitsPerSample, row.format.bitsPerSample);
        EXPECT_EQ(format.blockAlign, row.blockAlign);
        EXPECT_EQ(format.bytesPerSecond, row.bytesPerSecond);
        EXPECT_EQ(desc.flags, 1u);
        EXPECT_EQ(desc.bufferBytes, row.ringBytes);

        EXPECT_EQ(Peer::BytesPerSecond(*renderer), row.bytesPerSecond);
        EXPECT_EQ(Peer::BufferBytes(*renderer), row.ringBytes);
        // Two equal halves of whole sample frames that cover the ring.
        const uint32_t half = Peer::HalfBytes(*renderer);
        // Doubling the half catches a lost byte: a ring of 11025 bytes would give halves of 5512,
        // which add up to 11024. With 11026 the halves are 5513.
        EXPECT_EQ(2u * half, row.ringBytes);
        EXPECT_EQ(half % row.blockAlign, 0u);

        // An ASSERT, because the comparison below reads blobBytes bytes through the raw pointer
        // and would run past the end of a smaller blob.
        ASSERT_EQ(Peer::BlobSize(*renderer), row.blobBytes);
        const uint8_t* blob = Peer::Blob(*renderer)->GetData();
        // The storage starts as zero bytes whatever the sample type, u8 included.
        EXPECT_EQ(std::vector<uint8_t>(blob, blob + row.blobBytes), std::vector<uint8_t>(row.blobBytes, 0));

        // The first frame is held, unwritten, and counted.
        EXPECT_TRUE(Peer::HoldsFrame(*renderer));
        EXPECT_EQ(Peer::TakenMicros(*renderer), RoundedMicrosOf(1024, row.format.sampleRate));
        EXPECT_TRUE(Peer::RewriteDue(*renderer)) << "Play writes the ring from half 0";
        EXPECT_EQ(Peer::HalvesWritten(*renderer), 0u);
        EXPECT_EQ(Peer::HalfStartTime(*renderer, 0), 0);
        EXPECT_EQ(Peer::HalfStartTime(*renderer, 1), 0);
        EXPECT_EQ(sound->lastVolume.load(), 100);
        EXPECT_FALSE(renderer->IsPlaying());
        EXPECT_FALSE(Peer::HasFeeder(*renderer));
        EXPECT_EQ(sound->locks.load(), 0) << "Open writes nothing into the ring";
    }
}

// 1024 / 44100 s is 23219.95 microseconds, so the exact literal tells rounding (23220) from
// truncation (23219), independently of the helper the table test uses.
TEST_F(OpenTest, FirstFrameOfSixteenBitStereoIsCountedExactly) {
    ScriptedSource source(S16(2, 44100), {Frames(1024)});
    ASSERT_TRUE(OpenOn(source));
    EXPECT_EQ(Peer::TakenMicros(*renderer), 23220);
}

// A frame without samples still carries a format, and that is enough to open. The count of 0 shows
// that Open did not go on to the frame of 1024 samples behind it.
TEST_F(OpenTest, FirstFrameOfNoSamplesOpens) {
    ScriptedSource source(S16(2, 44100), {Frames(0), Frames(1024)});
    ASSERT_TRUE(OpenOn(source));
    EXPECT_EQ(Peer::TakenMicros(*renderer), 0);
}

// The raw fields of a format, kept apart so that a row can combine a type, a width and a channel
// count that do not belong together.
struct Refused {
    const char* name;
    uint32_t sampleType;
    uint32_t bitsPerSample;
    uint8_t channels;
    uint32_t sampleRate;
};

// Each row spoils one aspect of an otherwise ordinary format. Nine channels sit just above the
// eight that kDerivations opens. At 33554431 Hz with 32-byte sample frames a second takes
// 1073741792 bytes, which still fits 32 bits, so a check for overflow of the byte rate alone would
// let that row through.
const Refused kRefused[] = {
    {"rate 0", kSampleTypeS16, 16, 2, 0},
    {"rate 768 001", kSampleTypeS16, 16, 2, 768001},
    {"rate 2^25 - 1 (almost 1 GiB a second at 8 x f32)", kSampleTypeF32, 32, 8, 33554431},
    {"no channels", kSampleTypeS16, 16, 0, 44100},
    {"9 channels", kSampleTypeS16, 16, 9, 44100},
    {"255 channels", kSampleTypeU8, 8, 255, 44100},
    {"type code 4", 4, 16, 2, 44100},
    {"type code 0xFFFFFFFF", 0xFFFFFFFFu, 32, 2, 44100},
    {"u8 with 16 bits", kSampleTypeU8, 16, 2, 44100},
    {"s16 with 8 bits", kSampleTypeS16, 8, 2, 44100},
    {"s16 with 0 bits", kSampleTypeS16, 0, 2, 44100},
    {"s32 with 24 bits", kSampleTypeS32, 24, 2, 44100},
    {"f32 with 64 bits", kSampleTypeF32, 64, 2, 44100},
    {"f32 with 16 bits", kSampleTypeF32, 16, 2, 44100},
};

TEST_F(OpenTest, UnplayableFormatsAreRefusedWithNoStreamLeft) {
    for (const Refused& row : kRefused) {
        SCOPED_TRACE(row.name);
        // A stream that plays is open first: the refused Open must drop it too.
        ScriptedSource good(S16(2, 8000), {Frames(800, 3)});
        ASSERT_TRUE(OpenOn(good));
        // Holds on every pass because the Reset below ran in the pass before; the Reset then makes
        // the later count of 0 speak of the refused Open only.
        ASSERT_EQ(sound->buffersCreated.load(), 1);
        sound->Reset();

        // The frame made from this format gets 512 x 255 x 8 = 1044480 bytes: the most channels in
        // the table, at 8 bytes a sample.
        const StreamFormat bad{row.sampleType, row.bitsPerSample, row.channels, row.sampleRate};
        // A sample rate of 0 breaks the frame's own contract too; the
        // renderer must neither divide by it nor take it as a format. The
        // data is large enough for any reading of the format.
        FrameQueue source({FakeAudioFrame::Make(bad, 512, std::vector<uint8_t>(512 * 255 * 8, 0x11))});
        EXPECT_FALSE(OpenOn(source));
        EXPECT_EQ(sound->buffersCreated.load(), 0) << "no sound buffer may be asked for";
        EXPECT_EQ(Buffer(), nullptr);
        EXPECT_FALSE(Peer::HoldsFrame(*renderer));
        EXPECT_EQ(Peer::TakenMicros(*renderer), 0);
        // Back at the starting count, so the frame held for the good stream is gone as well as the
        // refused one.
        EXPECT_EQ(FakeAudioFrame::Alive().load(), framesBefore) << "the refused frame must be released";

        // Nothing to play: Play starts nothing, the clock reads the base time.
        EXPECT_TRUE(renderer->Play());
        EXPECT_FALSE(Peer::HasFeeder(*renderer));
        EXPECT_FALSE(renderer->IsPlaying());
        EXPECT_EQ(renderer->GetPosition(), 0);
    }
}

// Null arguments are turned down before the old stream is touched, unlike an unplayable format,
// which costs the caller the stream that was open.
TEST_F(OpenTest, NullArgumentsChangeNothingOfAnOpenStream) {
    ScriptedSource source(S16(2, 8000), {Frames(800, 3)});
    ASSERT_TRUE(OpenOn(source));
    TestSoundBuffer* const opened = Buffer();
    EXPECT_FALSE(renderer->Open(&source, nullptr));
    EXPECT_FALSE(renderer->Open(nullptr, &listener));
    EXPECT_FALSE(renderer->Open(nullptr, nullptr));
    EXPECT_EQ(Buffer(), opened);
    EXPECT_TRUE(Peer::HoldsFrame(*renderer));
    EXPECT_EQ(sound->buffersCreated.load(), 1);
    // The one call is from the successful Open; the refusal for the null listener came before the
    // source was asked for a frame.
    EXPECT_EQ(source.Calls(), 1u);
}

// The second scripted frame would be playable, but Open takes the empty first answer as failure
// and does not ask again. Play still returns true with no stream, so its result does not tell
// whether anything plays.
TEST_F(OpenTest, SourceWithoutAFirstFrameOpensNothing) {
    ScriptedSource source(S16(2, 8000), {Empty(), Frames(800)});
    EXPECT_FALSE(OpenOn(source));
    EXPECT_EQ(Buffer(), nullptr);
    EXPECT_FALSE(Peer::HoldsFrame(*renderer));
    EXPECT_EQ(Peer::TakenMicros(*renderer), 0);
    EXPECT_TRUE(renderer->Play());
    EXPECT_FALSE(renderer->IsPlaying());
    EXPECT_FALSE(Peer::HasFeeder(*renderer));
}

// The first frame is taken and counted before the sound buffer is asked for, so this failure
// leaves it held: 800 frames at 8000 Hz are 100000 microseconds. A refused format leaves neither
// frame nor count.
TEST_F(OpenTest, NoSoundBufferKeepsTheFirstFrame) {
    sound->failBuffer = true;
    ScriptedSource source(S16(2, 8000), {Frames(800, 3)});
    EXPECT_FALSE(OpenOn(source));
    EXPECT_EQ(Buffer(), nullptr);
    EXPECT_TRUE(Peer::HoldsFrame(*renderer));
    EXPECT_EQ(Peer::TakenMicros(*renderer), 100000);
    EXPECT_TRUE(renderer->Play());
    EXPECT_FALSE(Peer::HasFeeder(*renderer));
}

// The carry-over blob is made after the sound buffer, so a failed Open can leave a buffer behind.
// Callers must go by Open's result and not by whether a buffer exists.
TEST_F(OpenTest, NoCarryOverStorageFailsButKeepsTheBuffer) {
    Peer::SetBlobMaker(*renderer, &NoBlob);
    ScriptedSource source(S16(2, 8000), {Frames(800, 3)});
    EXPECT_FALSE(OpenOn(source));
    EXPECT_NE(Buffer(), nullptr);
    EXPECT_EQ(Peer::BlobSize(*renderer), 0u);
    EXPECT_FALSE(renderer->IsPlaying());
}

// GetVolume gives back the number that was set, even outside 0 to 100, while the mixer's value is
// kept within 0 to 128. For 150 the formula gives 192, which plays as 128; -5 plays as 0.
TEST_F(OpenTest, VolumeSetBeforeOpenReachesTheNewBuffer) {
    renderer->SetVolume(30);
    ScriptedSource source(S16(2, 8000), {Frames(800, 3)});
    ASSERT_TRUE(OpenOn(source));
    EXPECT_EQ(sound->lastVolume.load(), 30);
    EXPECT_EQ(SoundPeer::MixVolume(Buffer()->Real()), 38);  // floor(30 x 32 / 25)
    renderer->SetVolume(150);
    EXPECT_EQ(renderer->GetVolume(), 150);
    EXPECT_EQ(SoundPeer::MixVolume(Buffer()->Real()), 128);
    renderer->SetVolume(-5);
    EXPECT_EQ(renderer->GetVolume(), -5);
    EXPECT_EQ(SoundPeer::MixVolume(Buffer()->Real()), 0);
}

// The base time belongs to the renderer and outlives a stream, while the taken time belongs to the
// stream.
TEST_F(OpenTest, SecondOpenReplacesTheStreamAndKeepsTheBaseTime) {
    renderer->Seek(2000000);
    ScriptedSource first(S16(2, 8000), {Frames(800, 3)});
    ASSERT_TRUE(OpenOn(first));
    EXPECT_EQ(renderer->GetPosition(), 2000000) << "a Seek before Open still counts";
    ScriptedSource second(U8(1, 11025), {Frames(500, 3)});
    ASSERT_TRUE(OpenOn(second));
    EXPECT_EQ(sound->buffersCreated.load(), 2);
    EXPECT_EQ(Peer::BufferBytes(*renderer), 11026u);
    // 500 / 11025 s is 45351.47 microseconds, rounded down. Had the first stream's 100000 been
    // kept, this would read 145351.
    EXPECT_EQ(Peer::TakenMicros(*renderer), 45351);
    EXPECT_EQ(renderer->GetPosition(), 2000000);
    EXPECT_EQ(FakeAudioFrame::Alive().load(), framesBefore + 1) << "only the new first frame is held";
}

// Each Seek replaces the base time: the second gives 7000000 and not the sum, 12000000.
TEST_F(OpenTest, SeekWithoutAStreamOnlySetsTheTime) {
    renderer->Seek(5000000);
    EXPECT_EQ(renderer->GetPosition(), 5000000);
    renderer->Seek(7000000);
    EXPECT_EQ(renderer->GetPosition(), 7000000);
    EXPECT_EQ(Peer::HalvesWritten(*renderer), 0u);
    EXPECT_EQ(Peer::TakenMicros(*renderer), 0);
}

}  // namespace
