// The sound buffer on SDL's own audio thread, recorded by the disk driver:
// what a writer puts in through Lock/Unlock comes out of the device exactly,
// the waits end, and the device's life follows the buffers'.
//
// Rates are low (8000 Hz), so one device request of 1024 frames plays 128 ms
// and the callback waits up to 64 ms for late bytes; the disk driver runs
// far faster than real time, so the tests take a fraction of a second.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/SoundBufferPeer.h"
#include "tests/support/SoundTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ring of 2.5 device requests: every third request wraps round the ring's end.
uint32_t RingBytesFor(const StreamFormat& format) {
    return static_cast<uint32_t>(kDeviceFrames * 5 / 2 * format.BytesPerFrame());
}

// Writes `halves` halves of the pattern into the ring in play order, as the
// renderer does: each Lock waits until the callback has played the half
// before it is written again. A Lock whose bound runs out before SDL's thread
// comes round (a loaded machine, Wine) leaves the ring as it was and is tried
// again: these tests check what comes out; the bound is SoundBufferTest's.
void WriteHalves(SoundBufferSDL20& buffer, const std::vector<uint8_t>& pattern, uint32_t ringBytes,
                 uint32_t first, uint32_t count) {
    const uint32_t half = ringBytes / 2;
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t offset = (i % 2) * half;
        void* data = nullptr;
        uint32_t length = 0;
        const auto giveUp = Clock::now() + milliseconds(10000);
        while (buffer.Lock(offset, half, &data, &length) != 0)
            ASSERT_LT(Clock::now(), giveUp) << "Lock(" << offset << ", " << half << ") never succeeded";
        ASSERT_EQ(length, half);
        std::memcpy(data, pattern.data() + size_t{i} * half, half);
        ASSERT_EQ(buffer.Unlock(data, length), 0);
    }
}

class SoundPlaybackTest : public SoundTest {};

TEST_F(SoundPlaybackTest, CounterPatternComesOutOfTheDeviceExactlyOnceInEveryFormat) {
    const struct {
        StreamFormat format;
        int32_t volume;
    } rows[] = {
        {U8(1, 8000), 100}, {S16(2, 8000), 100}, {S32(2, 8000), 100}, {F32(6, 8000), 100},
        {U8(2, 8000), 50},  {S16(1, 8000), 37},  {S32(3, 8000), 75},  {F32(2, 8000), 1},
    };
    constexpr uint32_t kHalves = 8;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format.Name() + " at volume " + std::to_string(row.volume));
        const uint32_t ringBytes = RingBytesFor(row.format);
        const std::vector<uint8_t> pattern =
            MakePattern(row.format, 0, size_t{kHalves} * (ringBytes / 2) / row.format.BytesPerFrame());
        BufferPtr buffer = MakeBuffer(row.format, ringBytes);
        ASSERT_TRUE(buffer);
        buffer->SetVolume(row.volume);
        WriteHalves(*buffer, pattern, ringBytes, 0, 2);
        ASSERT_EQ(buffer->Play(1), 0);
        std::thread writer([&] { WriteHalves(*buffer, pattern, ringBytes, 2, kHalves - 2); });
        writer.join();
        ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Regions(*buffer).empty(); }, milliseconds(10000)));
        buffer->Stop();
        uint64_t playedBytes = 0;
        EXPECT_EQ(buffer->GetPlayedBytes(&playedBytes), 0);
        EXPECT_EQ(playedBytes, pattern.size()) << "four laps of the ring, every byte once";
        const auto played = CloseAndReadRecording(buffer);

        const int mixVolume = row.volume * 128 / 100;
        const std::vector<uint8_t> expected =
            mixVolume == 128 ? pattern : MixedOntoSilence(row.format, pattern, mixVolume);
        const long long at = Find(played, expected);
        ASSERT_GE(at, 0) << "the pattern never came out whole (" << played.size() << " bytes recorded)";
        const uint8_t silence = row.format.SilenceByte();
        EXPECT_TRUE(AllBytes(played, 0, static_cast<size_t>(at), silence)) << "sound before the pattern";
        EXPECT_TRUE(AllBytes(played, static_cast<size_t>(at) + expected.size(), played.size(), silence))
            << "sound after the pattern: something played twice";
    }
}

TEST_F(SoundPlaybackTest, UnwrittenBytesPlaySilenceThenPlayOnceWritten) {
    const StreamFormat format = S16(2, 8000);
    const uint32_t ringBytes = RingBytesFor(format);
    const auto pattern = MakePattern(format, 0, ringBytes / format.BytesPerFrame());
    BufferPtr buffer = MakeBuffer(format, ringBytes);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->Play(1), 0);
    // Nothing written: callbacks give up within their bound and keep the cursor.
    ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Starved(*buffer) >= 3; }, milliseconds(10000)));
    EXPECT_EQ(Cursor(*buffer), 0u);

    WriteHalves(*buffer, pattern, ringBytes, 0, 2);
    ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Regions(*buffer).empty(); }, milliseconds(10000)));
    // The last request wrapped onto the start, which is played and not
    // written again: the cursor waits there.
    EXPECT_EQ(Cursor(*buffer), 0u);
    buffer->Stop();
    const auto played = CloseAndReadRecording(buffer);
    const long long at = Find(played, pattern);
    ASSERT_GE(at, 0);
    EXPECT_TRUE(AllBytes(played, 0, static_cast<size_t>(at), 0));
    EXPECT_TRUE(AllBytes(played, static_cast<size_t>(at) + pattern.size(), played.size(), 0));
}

TEST_F(SoundPlaybackTest, StoppedBufferPlaysSilenceWithCursorAndRegionsFrozen) {
    const StreamFormat format = S16(2, 8000);
    const uint32_t ringBytes = RingBytesFor(format);
    const auto pattern = MakePattern(format, 0, ringBytes / format.BytesPerFrame());
    BufferPtr buffer = MakeBuffer(format, ringBytes);
    ASSERT_TRUE(buffer);
    WriteHalves(*buffer, pattern, ringBytes, 0, 2);
    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Cursor(*buffer) != 0; }, milliseconds(10000)));
    buffer->Stop();
    const uint32_t cursor = Cursor(*buffer);
    const auto regions = SoundPeer::Regions(*buffer);
    const uint64_t callbacks = SoundPeer::Callbacks(*buffer);
    ASSERT_TRUE(
        WaitUntil([&] { return SoundPeer::Callbacks(*buffer) >= callbacks + 5; }, milliseconds(10000)));
    EXPECT_EQ(Cursor(*buffer), cursor);
    EXPECT_EQ(SoundPeer::Regions(*buffer), regions);
    EXPECT_FALSE(buffer->IsPlaying());

    const auto played = CloseAndReadRecording(buffer);
    const std::vector<uint8_t> head(pattern.begin(), pattern.begin() + cursor);
    const long long at = Find(played, head);
    ASSERT_GE(at, 0);
    EXPECT_TRUE(AllBytes(played, 0, static_cast<size_t>(at), 0));
    EXPECT_TRUE(AllBytes(played, static_cast<size_t>(at) + head.size(), played.size(), 0));
}

TEST_F(SoundPlaybackTest, SecondBufferStopsTheFirstOnesCallbacks) {
    BufferPtr first = MakeBuffer(S16(2, 8000), 16384);
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*first) >= 3; }, milliseconds(5000)));
    BufferPtr second = MakeBuffer(U8(1, 8000), 16384);
    ASSERT_TRUE(second);
    const uint64_t firstCount = SoundPeer::Callbacks(*first);
    ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*second) >= 5; }, milliseconds(5000)));
    EXPECT_EQ(SoundPeer::Callbacks(*first), firstCount);
}

TEST_F(SoundPlaybackTest, ReleasingAnOlderBufferLeavesTheNewerOnesDeviceOpen) {
    BufferPtr older = MakeBuffer(S16(2, 8000), 16384);
    ASSERT_TRUE(older);
    BufferPtr newer = MakeBuffer(S16(2, 8000), 16384);
    ASSERT_TRUE(newer);
    older.reset();
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    const uint64_t count = SoundPeer::Callbacks(*newer);
    EXPECT_TRUE(WaitUntil([&] { return SoundPeer::Callbacks(*newer) >= count + 3; }, milliseconds(5000)));
}

// SDL's audio lock belongs to whichever legacy device is open and goes when
// it closes: calls on a buffer must not lock a device that another buffer's
// open is closing (ThreadSanitizer shows a race in SDL, a plain build may use
// a freed mutex). A buffer whose device was taken over still answers.
TEST_F(SoundPlaybackTest, CallsOnABufferDoNotRaceAnotherBuffersOpenOrClose) {
    const StreamFormat fast = S16(2, 48000);  // SDL closes it in 43 ms
    BufferPtr first = MakeBuffer(fast, 16384);
    ASSERT_TRUE(first);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> calls{0};
    std::thread caller([&] {
        while (!done.load()) {
            first->Play(1);
            first->SetCurrentPosition(0);
            first->Stop();
            calls.fetch_add(1);
        }
    });
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        BufferPtr newer = MakeBuffer(fast, 16384);
        EXPECT_TRUE(newer);
        const uint64_t before = calls.load();
        EXPECT_TRUE(WaitUntil([&] { return calls.load() > before; }, milliseconds(5000))) << "a call hung";
    }
    done = true;
    caller.join();
    EXPECT_EQ(first->Play(1), 0);
    EXPECT_TRUE(first->IsPlaying());
    first->Stop();
    EXPECT_FALSE(first->IsPlaying());
}

TEST_F(SoundPlaybackTest, DestroyingAPlayingBufferReturnsAfterItsCallbacksStopped) {
    const StreamFormat format = S16(2, 8000);
    const uint32_t ringBytes = RingBytesFor(format);
    const auto pattern = MakePattern(format, 0, ringBytes / format.BytesPerFrame());
    // Released at a different moment of playback each round: mixing, waiting
    // for the unwritten rest, or between callbacks.
    for (uint64_t round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        BufferPtr buffer = MakeBuffer(format, ringBytes);
        ASSERT_TRUE(buffer);
        WriteHalves(*buffer, pattern, ringBytes, 0, 2);
        ASSERT_EQ(buffer->Play(1), 0);
        ASSERT_TRUE(
            WaitUntil([&] { return SoundPeer::Callbacks(*buffer) >= 1 + round; }, milliseconds(5000)));
        // Once the last reference is gone SDL's device is closed, or paused
        // while its close is left to the device's worker (on a loaded machine
        // a late callback looks like a hung server's): no callback runs
        // either way, and one touching the freed buffer afterwards shows
        // under AddressSanitizer.
        buffer.reset();
        EXPECT_NE(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
        WaitForDeviceJobs();
    }
}

// The tests below wait on purpose. At 4000 Hz, the lowest rate a buffer
// opens, one device request (1024 frames) plays 256 ms, so a callback waits
// up to 128 ms for late bytes; the disk driver asks again 1 ms after each
// request, so the callback of a buffer nobody writes is nearly always waiting.
class SoundWaitTest : public SoundTest {
protected:
    int DiskDelayMs() const override { return 1; }
};

const StreamFormat kSlow = U8(1, 4000);

// Stop, destruction and a newer buffer's open each end a callback's wait for
// unwritten bytes at once instead of sitting it out: the process-wide counts
// show the wait cut short, and none run out of time meanwhile (the callback
// was 20 ms into a wait of 128 ms). A test thread put off the processor for
// the rest of that wait (a loaded machine, Wine) sees a wait run out before
// it asked: that try proves nothing and is made again.
TEST_F(SoundWaitTest, StopDestructionAndANewerBufferCutAWaitForUnwrittenBytesShort) {
    BufferPtr newer;
    const struct {
        const char* name;
        std::function<void(BufferPtr&)> end;
    } rows[] = {
        {"Stop",
         [](BufferPtr& buffer) {
             buffer->Stop();
             EXPECT_FALSE(buffer->IsPlaying());
         }},
        {"destruction", [](BufferPtr& buffer) { buffer.reset(); }},
        {"a newer buffer opening", [&](BufferPtr&) { newer = MakeBuffer(kSlow, 4000); }},
    };
    constexpr int kTries = 3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int attempt = 1;; ++attempt) {
            BufferPtr buffer = MakeBuffer(kSlow, 4000);
            ASSERT_TRUE(buffer);
            ASSERT_EQ(buffer->Play(1), 0);
            ASSERT_TRUE(WaitUntil([&] { return SoundPeer::Starved(*buffer) >= 1; }, milliseconds(5000)));
            std::this_thread::sleep_for(milliseconds(20));
            const auto before = SoundPeer::Waits();
            const auto start = Clock::now();
            row.end(buffer);
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            const auto after = SoundPeer::Waits();
            const bool ranOut = after.timedOut != before.timedOut;
            if (!ranOut || attempt == kTries) {
                EXPECT_FALSE(ranOut) << "the wait was sat out (" << took.count() << " ms) in " << kTries
                                     << " tries";
                EXPECT_GT(after.cutShort, before.cutShort) << "no wait was cut short";
                if (buffer) {
                    EXPECT_EQ(Cursor(*buffer), 0u) << "a cut wait plays nothing";
                }
            }
            buffer.reset();
            newer.reset();
            if (!ranOut || attempt == kTries) break;
            WaitForDeviceJobs();
        }
    }
}

// Lock of a span that is written and not yet played returns only once the
// callback has played that span's last byte.
TEST_F(SoundWaitTest, LockWaitsUntilTheCallbackHasPlayedTheOverlappingSpansLastByte) {
    const StreamFormat format = kSlow;  // ring of 250 ms: Lock waits up to 500 ms
    BufferPtr buffer = MakeBuffer(format, 1000);
    ASSERT_TRUE(buffer);
    const auto pattern = MakePattern(format, 0, 1000);
    WriteSpan(*buffer, 0, pattern.data(), 500);

    std::atomic<bool> returned{false};
    int32_t result = -1;
    std::thread writer([&] {
        void* data = nullptr;
        uint32_t length = 0;
        result = buffer->Lock(0, 500, &data, &length);
        returned = true;
    });
    // Settle windows: a Lock that returned too early would show here.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(returned);
    EXPECT_EQ(RunCallback(*buffer, 499), std::vector<uint8_t>(pattern.begin(), pattern.begin() + 499));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(returned) << "Lock returned before byte 499 was played";
    EXPECT_EQ(RunCallback(*buffer, 1), std::vector<uint8_t>(1, pattern[499]));
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, milliseconds(5000)));
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SoundPeer::Regions(*buffer), (std::vector<Region>{{0, 500, SoundBufferSDL20::kLocked}}));
}

TEST_F(SoundWaitTest, ClearLocksEndsALockWait) {
    BufferPtr buffer = MakeBuffer(U8(1, 8000), 1000);
    ASSERT_TRUE(buffer);
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(buffer->Lock(0, 500, &data, &length), 0);  // never unlocked
    std::atomic<bool> returned{false};
    int32_t result = -1;
    std::thread writer([&] {
        void* again = nullptr;
        uint32_t bytes = 0;
        result = buffer->Lock(100, 100, &again, &bytes);
        returned = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(returned);
    buffer->ClearLocks();
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, milliseconds(5000)));
    writer.join();
    EXPECT_EQ(result, 0);
}

// Play, Stop and SetCurrentPosition change the buffer only between two
// callbacks: each waits for SDL's audio lock, which SDL holds for a callback.
TEST_F(SoundWaitTest, PlayStopAndSetCurrentPositionWaitForARunningCallback) {
    BufferPtr buffer = MakeBuffer(U8(1, 8000), 1000);
    ASSERT_TRUE(buffer);
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"Play", [&] { buffer->Play(1); }},
        {"Stop", [&] { buffer->Stop(); }},
        {"SetCurrentPosition", [&] { buffer->SetCurrentPosition(7); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> returned{false};
        SDL_LockAudio();  // as SDL holds it while a callback runs
        std::thread caller([&] {
            row.call();
            returned = true;
        });
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_FALSE(returned);
        SDL_UnlockAudio();
        EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, milliseconds(5000)));
        caller.join();
    }
    EXPECT_EQ(Cursor(*buffer), 7u);
}

}  // namespace
}  // namespace Kestro::Testing
