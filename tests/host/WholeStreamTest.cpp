// A whole stream played through the real sound output, on SDL's disk driver
// running flat out: the recording holds exactly the bytes the source handed
// out, in order, with nothing but silence before, between and after them; and
// the end notice comes only once the clock has reached everything taken, then
// again at later half crossings.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/HostKit.h"
#include "tests/support/PatternSource.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Testing;

// What the listener saw at one notice.
struct Notice {
    int64_t position;       // GetPosition inside OnPlaybackEnd
    size_t handedOutBytes;  // bytes the source had handed out by then
    bool exhausted;         // the source had nothing more to give
};

// Records every notice. The feeder thread calls the listener; the test reads
// under the mutex.
class NoticeLog {
public:
    void Attach(RecordingListener& listener, Player::IAudioRenderer* renderer, PatternSource& source) {
        listener.SetAction([this, renderer, &source] {
            const Notice n{renderer->GetPosition(), source.HandedOut().size(), source.Exhausted()};
            std::lock_guard<std::mutex> lock(mutex);
            notices.push_back(n);
        });
    }
    std::vector<Notice> Copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    size_t AfterEnd() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Notice& e : notices) n += e.exhausted ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex;
    std::vector<Notice> notices;  // guarded by mutex
};

int64_t MicrosOf(size_t bytes, const StreamFormat& f) {
    return FlooredMicrosOf(bytes / f.BytesPerFrame(), f.sampleRate);
}

struct WholeCase {
    const char* name;
    StreamFormat format;
    double seconds;
    std::vector<uint32_t> frameSizes;  // sample frames, in turn
};

std::ostream& operator<<(std::ostream& os, const WholeCase& c) { return os << c.name; }

// Plays `source` from Open to the third notice after its end and checks the
// recording and the notices. `dry` tells that the source runs dry mid-stream
// (notices may then come while it is dry); `minGap` is the least silent run
// expected between two stream bytes.
void PlayWholeStream(const std::string& name, PatternSource& source, size_t minGap) {
    const StreamFormat f = source.format;
    RecordingListener listener;
    NoticeLog log;
    DiskDevice dev("whole-" + name);
    log.Attach(listener, dev.renderer.get(), source);

    ASSERT_TRUE(dev.renderer->Open(&source, &listener));
    ASSERT_TRUE(dev.renderer->Play());
    EXPECT_TRUE(dev.renderer->IsPlaying());
    const bool ended = WaitUntil([&] { return log.AfterEnd() >= 3; }, PlaybackBound());
    EXPECT_TRUE(ended) << "fewer than 3 end notices after the source ran out; notices: "
                       << listener.Notices();
    // After the end the renderer plays on (silence) until the host stops it.
    EXPECT_TRUE(dev.renderer->IsPlaying());
    listener.SetAction(nullptr);
    const std::vector<uint8_t> rec = dev.Finish();

    const std::vector<uint8_t> expected = source.HandedOut();
    ASSERT_TRUE(source.Exhausted());
    const RecordingCheck r = RecordingCheck::Whole(rec, expected, f);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_GE(r.LongestGap(), minGap) << "silence in the middle of the stream";
    // Silence after the end: the ring plays zero halves until released.
    EXPECT_GT(rec.size(), r.End());

    const std::vector<Notice> notices = log.Copy();
    for (size_t i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE("notice " + std::to_string(i));
        // The clock has reached the duration of everything taken so far; at
        // the end, it is the stream's length to the microsecond.
        EXPECT_GE(notices[i].position, MicrosOf(notices[i].handedOutBytes, f));
        if (notices[i].exhausted) {
            EXPECT_EQ(notices[i].position,
                      RoundedMicrosOf(expected.size() / f.BytesPerFrame(), f.sampleRate));
        }
    }
}

class WholeStreamTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeStreamTest, RecordingHoldsTheStreamBitExactAndTheEndIsToldAfterItsLastByte) {
    const WholeCase& c = GetParam();
    const uint64_t frames = static_cast<uint64_t>(c.seconds * c.format.sampleRate);
    PatternSource source(c.format, frames, c.frameSizes);
    // A continuous source: no silence between two stream bytes beyond the
    // pattern's own silence bytes.
    PlayWholeStream(c.name, source, 0);
}

// Every sample format, channel counts from 1 to 8, rates from 8 kHz to
// 192 kHz; odd byte rates (the ring is rounded to an even number of sample
// frames); frame sizes that cross the halves at odd offsets, frames longer
// than a half (the tail fills the next half alone), longer than the carry-over
// storage of one second, exactly one half long, and a stream of one frame.
const WholeCase kWholeCases[] = {
    {"u8_mono_8000", U8(1, 8000), 2.0, {1000, 333}},
    {"u8_mono_11025_odd_byte_rate", U8(1, 11025), 2.3, {1024}},
    {"u8_3ch_11025_odd_byte_rate", U8(3, 11025), 1.7, {777, 4099}},
    {"s16_stereo_44100", S16(2, 44100), 2.0, {1024}},
    {"s16_mono_11025_tiny_frames", S16(1, 11025), 1.5, {501, 7, 1}},
    {"s16_6ch_48000", S16(6, 48000), 1.2, {4801}},
    {"s16_mono_8000_frames_of_one_half", S16(1, 8000), 2.0, {4000}},
    {"s16_stereo_44100_frames_longer_than_a_half", S16(2, 44100), 2.5, {30000}},
    {"s32_stereo_48000_odd_frames", S32(2, 48000), 1.5, {1000, 333, 4097, 1}},
    {"s32_mono_22050", S32(1, 22050), 1.0, {16384}},
    {"f32_stereo_44100", F32(2, 44100), 2.0, {1024}},
    {"f32_mono_16000_frames_longer_than_the_ring", F32(1, 16000), 3.5, {24000}},
    {"f32_8ch_192000", F32(8, 192000), 0.7, {2048}},
    {"u8_stereo_22050_one_short_frame", U8(2, 22050), 0.1, {100000}},
};

INSTANTIATE_TEST_SUITE_P(Formats, WholeStreamTest, ::testing::ValuesIn(kWholeCases),
                         [](const ::testing::TestParamInfo<WholeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WholeStreamDryTest, SourceThatRunsDryMidStreamGivesSilenceInBetweenAndLosesNothing) {
    const StreamFormat f = S16(2, 44100);
    PatternSource source(f, 2 * 44100, {1024});
    // Three calls in a row with nothing: the rest of one half and the two
    // halves after it are silence.
    source.SetHook([](size_t call) {
        return call >= 30 && call < 33 ? PatternSource::Action::GiveEmpty : PatternSource::Action::Give;
    });
    PlayWholeStream("dry", source, 2 * (f.BytesPerSecond() / 2));
}

}  // namespace
