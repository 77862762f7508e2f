// Which speaker each channel of a file reaches through SDL's PulseAudio
// driver: kestro-play plays a file whose channels sound one at a time into
// the private daemon's 7.1 null sink (kestro_null8, scripts/pulse-start.sh),
// and the sink's monitor, recorded with parec, must show each tone at the
// sink channel of the file channel's position, and nowhere else. Without
// PULSE_SERVER the test reports SKIPPED.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PlayerUnderTest.h"
#include "tests/e2e/WavWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;  // the sink's
constexpr int kSinkChannels = 8;
constexpr const char* kSinkMap =
    "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right";
constexpr size_t kRecordedFrameBytes = kSinkChannels * 2;
constexpr uint32_t kToneFrames = kRate / 4;
constexpr uint32_t kGapFrames = kRate / 10;

// WAV speaker bits.
enum : uint32_t {
    FL = 0x1,
    FR = 0x2,
    FC = 0x4,
    LFE = 0x8,
    BL = 0x10,
    BR = 0x20,
    BC = 0x100,
    SL = 0x200,
    SR = 0x400
};

// Each position's name, and the channel of kestro_null8 (front-left,
// front-right, front-center, lfe, rear-left, rear-right, side-left,
// side-right) a tone there reaches. The daemon matches channels by name
// alone (scripts/pulse-start.sh): a back centre, which the sink lacks, is
// heard nowhere.
struct Position {
    uint32_t bit;
    const char* name;
    std::set<int> sinkChannels;
};
const Position kPositions[] = {
    {FL, "FL", {0}}, {FR, "FR", {1}}, {FC, "FC", {2}}, {LFE, "LFE", {3}}, {BL, "BL", {4}},
    {BR, "BR", {5}}, {BC, "BC", {}},  {SL, "SL", {6}}, {SR, "SR", {7}},
};

// The positions of a mask's channels, in file order (bit order).
std::vector<const Position*> PositionsOf(uint32_t mask) {
    std::vector<const Position*> out;
    for (const Position& p : kPositions)
        if ((mask & p.bit) != 0) out.push_back(&p);
    return out;
}

std::string Names(const std::set<int>& channels) {
    static const char* kSink[kSinkChannels] = {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"};
    std::string s;
    for (int c : channels) s += std::string(s.empty() ? "" : " ") + kSink[c];
    return s.empty() ? "nothing" : s;
}

// A 16-bit file of `channels` whose channel k alone sounds in the k-th of
// as many tones, a gap of silence after each.
std::vector<uint8_t> OneChannelAtATime(int channels) {
    const uint32_t frames = static_cast<uint32_t>(channels) * (kToneFrames + kGapFrames);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0);
    for (int k = 0; k < channels; ++k) {
        const uint32_t first = static_cast<uint32_t>(k) * (kToneFrames + kGapFrames);
        for (uint32_t i = 0; i < kToneFrames; ++i)
            samples[(first + i) * static_cast<size_t>(channels) + static_cast<size_t>(k)] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xff);
        bytes[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xff);
    }
    return bytes;
}

// The sink channels that sound in each of `slots` tones of a recording: the
// first sound heard is the first tone's start, and each tone is looked at
// in the middle of its slot, away from its edges. A channel sounds there
// when its level is at least a quarter of the loudest channel's; nothing
// sounds when every level is below 300 of 32767.
std::vector<std::set<int>> Slots(const std::vector<uint8_t>& rec, size_t slots) {
    const size_t frames = rec.size() / kRecordedFrameBytes;
    auto sample = [&](size_t frame, int c) {
        const size_t at = frame * kRecordedFrameBytes + 2 * static_cast<size_t>(c);
        return static_cast<double>(static_cast<int16_t>(rec[at] | (rec[at + 1] << 8)));
    };
    constexpr double kSoundLevel = 300.0;
    size_t onset = 0;
    while (onset < frames && std::abs(sample(onset, 0)) < kSoundLevel) {
        bool any = false;
        for (int c = 1; c < kSinkChannels && !any; ++c) any = std::abs(sample(onset, c)) >= kSoundLevel;
        if (any) break;
        ++onset;
    }
    std::vector<std::set<int>> heard;
    for (size_t k = 0; k < slots; ++k) {
        const size_t from = onset + k * (kToneFrames + kGapFrames) + kToneFrames / 5;
        const size_t to = std::min(frames, from + kToneFrames * 3 / 5);
        std::vector<double> energy(kSinkChannels, 0.0);
        for (size_t f = from; f < to; ++f)
            for (int c = 0; c < kSinkChannels; ++c) energy[c] += sample(f, c) * sample(f, c);
        const double loudest = *std::max_element(energy.begin(), energy.end());
        std::set<int> channels;
        const double floor = kSoundLevel * kSoundLevel * static_cast<double>(to > from ? to - from : 1) / 2;
        for (int c = 0; c < kSinkChannels; ++c)
            if (energy[c] >= floor && energy[c] >= loudest / 16) channels.insert(c);
        heard.push_back(channels);
    }
    return heard;
}

class ChannelPlacement : public E2eTest {
protected:
    void SetUp() override {
        if (!PulseServerGiven()) GTEST_SKIP() << kNoServer;
        player = PlayerUnderTest();
        ASSERT_EQ(::access(player.c_str(), X_OK), 0) << "no player at " << player;
    }

    // Plays a file of layout `mask` into kestro_null8 (with `env` added to
    // the player's environment) and checks that it ends well and where each
    // of its channels was heard (`checked`: the first so many). Returns what
    // the player printed on standard error.
    std::string ExpectEachChannelAtItsPosition(const std::string& name, uint32_t mask,
                                               ChildProcess::Environment env = {}, size_t checked = 8) {
        const std::vector<const Position*> positions = PositionsOf(mask);
        const int channels = static_cast<int>(positions.size());
        const std::string wav = dir.File(name + ".wav");
        WriteWav(wav, OneChannelAtATime(channels), static_cast<uint16_t>(channels), kRate, 16, mask);

        ParecRecorder recorder("kestro_null8", kSinkMap, kRate);
        const std::string recording = dir.File(name + ".raw");
        EXPECT_EQ(recorder.Start(recording, dir.File(name + "-parec.log")), "");
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        env["PULSE_SINK"] = "kestro_null8";
        ChildProcess play = ChildProcess::Start({player, "--quiet", wav}, env, dir.File(name + ".out"),
                                                dir.File(name + ".err"));
        EXPECT_TRUE(play.Started()) << play.StartError();
        const auto status = play.Wait(30s);
        EXPECT_TRUE(recorder.FinishAfter(kRate * kRecordedFrameBytes / 4)) << "the recording stalled";
        const std::string errors = ReadText(dir.File(name + ".err"));
        EXPECT_TRUE(status && status->Exited(0)) << "player: " << DescribeStatus(status) << "\n" << errors;
        if (!status || !status->Exited(0)) return errors;

        const std::vector<std::set<int>> heard = Slots(recorder.Bytes(), positions.size());
        for (size_t k = 0; k < positions.size() && k < checked; ++k)
            EXPECT_EQ(Names(heard[k]), Names(positions[k]->sinkChannels))
                << "file channel " << k << " (" << positions[k]->name << ")";
        return errors;
    }

    std::string player;
};

// Files in SDL's own channel order for 3 to 8 channels, played as they are.
TEST_F(ChannelPlacement, EachChannelOfSdlsOrderReachesItsSpeaker) {
    const std::map<std::string, uint32_t> layouts = {
        {"2.1", FL | FR | LFE},
        {"quad", FL | FR | BL | BR},
        {"4.1-back", FL | FR | LFE | BL | BR},
        {"5.1", FL | FR | FC | LFE | BL | BR},
        {"6.1", FL | FR | FC | LFE | BC | SL | SR},
        {"7.1", FL | FR | FC | LFE | BL | BR | SL | SR},
    };
    for (const auto& [name, mask] : layouts) {
        SCOPED_TRACE(name);
        ExpectEachChannelAtItsPosition(name, mask);
    }
}

// Files of a layout SDL orders otherwise for their count: each channel is
// placed in a larger layout of SDL's that holds them all.
TEST_F(ChannelPlacement, EachChannelOfAnotherLayoutReachesItsSpeaker) {
    const std::map<std::string, uint32_t> layouts = {
        {"3.0", FL | FR | FC},
        {"4.0", FL | FR | FC | BC},
        {"5.0", FL | FR | FC | BL | BR},
        {"7.0", FL | FR | FC | BL | BR | SL | SR},
    };
    for (const auto& [name, mask] : layouts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ExpectEachChannelAtItsPosition(name, mask), "");
    }
}

// Debian's own SDL, whose PulseAudio driver will not open 5 or 7 channels:
// the player plays them as 6 and 8, the added channels silent, and says so
// in one line. (Its 8-channel map puts SDL's side pair elsewhere, and 7.1
// has no place for 6.1's back centre: of 6.1 the first four are checked.)
TEST_F(ChannelPlacement, ACountTheDeviceRefusesPlaysAsTheNextLargerOne) {
    if (std::string(KESTRO_SYSTEM_SDL).empty()) GTEST_SKIP() << "Debian's libSDL2 is not installed";
    const struct {
        const char* name;
        uint32_t mask;
        size_t checked;
        const char* line;
    } rows[] = {
        {"FL FR LFE BL BR", FL | FR | LFE | BL | BR, 5,
         "kestro-play: the sound device does not take 5 channels: playing them as 6, the added ones "
         "silent\n"},
        {"6.1", FL | FR | FC | LFE | BC | SL | SR, 4,
         "kestro-play: the sound device does not take 7 channels: playing them as 8, those it has no place "
         "for "
         "mixed into their neighbours\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(
            ExpectEachChannelAtItsPosition(r.name, r.mask, {{"LD_PRELOAD", KESTRO_SYSTEM_SDL}}, r.checked),
            r.line);
    }
}

}  // namespace
}  // namespace Kestro::Testing
