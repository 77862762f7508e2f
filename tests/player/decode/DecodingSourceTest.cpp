// The player's frame source on real files (WAV files written here): frames
// come in order and whole, the queue stays small, a seek holds hand-outs
// until released and lands on its sample, and the decoder thread ends
// cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ThreadsLeft.h"
#include "decode/Decoder.h"
#include "decode/DecodingSource.h"
#include "decode/OutputFormat.h"
#include "output/WavHeader.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;
using Play::Decoder;
using Play::DecodingSource;
using Play::PcmFormat;
using Play::PcmFrame;

PcmFormat Format(uint32_t type, uint32_t channels, uint32_t rate) {
    return Play::MakePcmFormat(type, channels, rate);
}

// Seeded random samples (finite floats) in a WAV file of format `f`.
std::vector<uint8_t> WriteFile(const std::string& path, const PcmFormat& f, size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pcm(frames * f.BlockAlign());
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<uint8_t>(rng());
        if (f.sampleType == Player::kSampleTypeF32 && i % 4 == 3) pcm[i] &= 0x3F;
    }
    std::vector<uint8_t> file = Play::WavHeader(f, 0, uint64_t{pcm.size()});
    file.insert(file.end(), pcm.begin(), pcm.end());
    if (file.size() & 1) file.push_back(0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return pcm;
}

boost::intrusive_ptr<DecodingSource> MakeSource(const std::string& path) {
    boost::intrusive_ptr<DecodingSource> source(
        new DecodingSource(std::make_unique<Decoder>(path), 1, DecodingSource::Settings{}));
    source->NoMoreTracks();
    source->Start();
    return source;
}

// Everything the source hands out from now to its end, bounded in time.
std::vector<uint8_t> Drain(DecodingSource& source, int64_t expectFirst) {
    std::vector<uint8_t> bytes;
    int64_t next = expectFirst;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!source.Finished() && std::chrono::steady_clock::now() < deadline) {
        boost::intrusive_ptr<Player::IAudioFrame> frame = source.GetNextFrame();
        if (!frame) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        auto* pcm = static_cast<PcmFrame*>(frame.get());
        EXPECT_EQ(pcm->FirstSample(), next) << "frames out of order or with a hole";
        next = pcm->FirstSample() + pcm->GetSampleCount();
        bytes.insert(bytes.end(), pcm->Bytes().begin(), pcm->Bytes().end());
    }
    EXPECT_TRUE(source.Finished()) << "the source did not reach its end";
    return bytes;
}

TEST(DecodingSource, HandsOutEveryFormatWholeAndInOrder) {
    struct Row {
        uint32_t type, channels, rate;
    };
    const Row rows[] = {{Player::kSampleTypeU8, 1, 8000},
                        {Player::kSampleTypeS16, 2, 44100},
                        {Player::kSampleTypeS32, 6, 96000},
                        {Player::kSampleTypeF32, 8, 48000}};
    TempDir dir;
    for (const Row& r : rows) {
        const PcmFormat f = Format(r.type, r.channels, r.rate);
        SCOPED_TRACE("type " + std::to_string(r.type) + ", " + std::to_string(r.channels) + " ch");
        const std::string path = dir.File("in" + std::to_string(r.type) + ".wav");
        const std::vector<uint8_t> pcm = WriteFile(path, f, r.rate * 3 / 2 + 17, r.type + 1);
        boost::intrusive_ptr<DecodingSource> source = MakeSource(path);
        const PcmFormat got = source->Format();
        EXPECT_EQ(got.sampleType, f.sampleType);
        EXPECT_EQ(got.channels, f.channels);
        EXPECT_EQ(got.sampleRate, f.sampleRate);
        ASSERT_TRUE(source->WaitForFrame(10s));
        EXPECT_TRUE(Drain(*source, 0) == pcm);
        EXPECT_EQ(source->HandedOutSamples(), pcm.size() / f.BlockAlign());
        source->Stop();
    }
}

// Decoding runs ahead by its bound, not through the whole file.
TEST(DecodingSource, RunsAheadByItsBoundOnly) {
    TempDir dir;
    const PcmFormat f = Format(Player::kSampleTypeS16, 2, 44100);
    const std::string path = dir.File("long.wav");
    WriteFile(path, f, 44100 * 10, 3);
    boost::intrusive_ptr<DecodingSource> source = MakeSource(path);
    ASSERT_TRUE(source->WaitForFrame(10s));
    // It fills up to its bound and stops there.
    const auto bound = static_cast<uint64_t>(DecodingSource::Settings{}.aheadSeconds * 44100);
    ASSERT_LT(bound, 44100u * 10 / 2) << "the file must be far longer than the bound";
    ASSERT_TRUE(WaitUntil([&] { return source->QueuedSamples() >= bound; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(source->QueuedSamples(), bound + 8192) << "the queue grew past its bound";
    EXPECT_FALSE(source->Finished());
    source->Stop();
}

// A seek holds hand-outs until released, then the first frame begins at the
// exact sample asked for, and the count of what was handed out starts anew.
TEST(DecodingSource, SeekHoldsThenLandsOnTheSample) {
    TempDir dir;
    const PcmFormat f = Format(Player::kSampleTypeS16, 2, 44100);
    const std::string path = dir.File("seek.wav");
    const std::vector<uint8_t> pcm = WriteFile(path, f, 44100 * 3, 9);
    boost::intrusive_ptr<DecodingSource> source = MakeSource(path);
    ASSERT_TRUE(source->WaitForFrame(10s));
    ASSERT_TRUE(source->GetNextFrame());
    EXPECT_GT(source->HandedOutSamples(), 0u);

    for (const Play::SeekMode mode :
         {Play::SeekMode::FullDecode, Play::SeekMode::Sample, Play::SeekMode::Near}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const int64_t target = 44100 + 12345;
        const std::optional<int64_t> first = source->SeekAndHold(target, mode, 10s);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, target);  // PCM in WAV: every sample can be reached
        EXPECT_FALSE(source->GetNextFrame()) << "handed out during the seek";
        source->ReleaseHold();
        EXPECT_EQ(source->HandedOutSamples(), 0u);
        const std::vector<uint8_t> tail(pcm.begin() + target * f.BlockAlign(), pcm.end());
        EXPECT_TRUE(Drain(*source, target) == tail);
    }
    source->Stop();
}

// Stop ends the decoder thread in each state it can be in: just started
// (decoding), resting on a full queue, and woken again by a taken frame.
// The thread is counted in the process, so a Stop that leaves it running
// (or waiting for room that never comes) shows.
TEST(DecodingSource, StopEndsTheDecoderThreadInEveryState) {
    enum class State { Started, Resting, Woken };
    const std::pair<State, const char*> rows[] = {
        {State::Started, "started"}, {State::Resting, "resting"}, {State::Woken, "woken"}};
    TempDir dir;
    const PcmFormat f = Format(Player::kSampleTypeF32, 2, 48000);
    const std::string path = dir.File("busy.wav");
    WriteFile(path, f, 48000 * 5, 4);
    const auto bound = static_cast<uint64_t>(DecodingSource::Settings{}.aheadSeconds * 48000);
    for (const auto& [state, name] : rows) {
        SCOPED_TRACE(name);
        boost::intrusive_ptr<DecodingSource> source = MakeSource(path);
        // Counted with the decoder thread running: a sanitizer may start a
        // thread of its own with the process's first one.
        const int running = Play::OtherThreads();
        ASSERT_GE(running, 1) << "the system does not count threads";
        if (state != State::Started) {
            ASSERT_TRUE(WaitUntil([&] { return source->QueuedSamples() >= bound; }, 10s));
        }
        if (state == State::Woken) {
            ASSERT_TRUE(source->GetNextFrame());
        }
        source->Stop();
        // A joined thread may be listed for a moment after the join returns.
        EXPECT_TRUE(WaitUntil([&] { return Play::OtherThreads() == running - 1; }, 5s))
            << "the decoder thread still runs after Stop";
        source->Stop();  // again: nothing left to do
    }
}

}  // namespace
}  // namespace Kestro::Testing
