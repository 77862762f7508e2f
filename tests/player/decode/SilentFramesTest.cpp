// Telling silent sample frames from sounding ones, for every frame size the
// player hands out (1 to 32 bytes): a frame is silent only when every byte
// is the silence byte (floats: a zero of either sign, when asked), whatever
// its neighbours hold, and the leading counts stop at the first frame that
// differs, wherever it falls in a word or a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/SilentFrames.h"

namespace Kestro::Testing {
namespace {

using Play::SilentFrames;

struct Layout {
    const char* name;
    size_t block;
    uint8_t silence;
    bool eitherZero;
};

const Layout kLayouts[] = {
    {"u8 mono", 1, 0x80, false}, {"u8 stereo", 2, 0x80, false},      {"u8 x3", 3, 0x80, false},
    {"u8 x8", 8, 0x80, false},   {"s16 mono", 2, 0, false},          {"s16 stereo", 4, 0, false},
    {"s16 x3", 6, 0, false},     {"s16 x6", 12, 0, false},           {"s16 x7", 14, 0, false},
    {"s32 stereo", 8, 0, false}, {"s32 x5", 20, 0, false},           {"s32 x8", 32, 0, false},
    {"f32 mono", 4, 0, true},    {"f32 stereo", 8, 0, true},         {"f32 x3", 12, 0, true},
    {"f32 x8", 32, 0, true},     {"f32 stereo, exact", 8, 0, false},
};

// Frames of silence, with byte `at` of frame `frame` changed to `value`.
std::vector<uint8_t> SilenceWith(const Layout& l, size_t frames, size_t frame, size_t at, uint8_t value) {
    std::vector<uint8_t> bytes(frames * l.block, l.silence);
    if (frame < frames) bytes[frame * l.block + at] = value;
    return bytes;
}

TEST(SilentFramesTest, OneDifferingByteAnywhereEndsTheSilence) {
    for (const Layout& l : kLayouts) {
        const SilentFrames silent(l.block, l.silence, l.eitherZero);
        // Wherever the differing frame falls: in the first words, after
        // several whole ones, in the last frame; and at each of its bytes.
        for (const size_t frames : {1u, 5u, 40u}) {
            for (size_t frame = 0; frame<frames; frame += frames> 5 ? 7 : 1) {
                for (size_t at = 0; at < l.block; ++at) {
                    SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(frames) + " frames, frame " +
                                 std::to_string(frame) + " byte " + std::to_string(at));
                    const std::vector<uint8_t> bytes =
                        SilenceWith(l, frames, frame, at, static_cast<uint8_t>(l.silence ^ 0x01));
                    EXPECT_EQ(silent.LeadingSilent(bytes.data(), frames), frame);
                    EXPECT_FALSE(silent.Silent(bytes.data() + frame * l.block));
                    EXPECT_EQ(silent.LeadingSound(bytes.data() + frame * l.block, frames - frame), 1u);
                }
            }
            const std::vector<uint8_t> quiet(frames * l.block, l.silence);
            EXPECT_EQ(silent.LeadingSilent(quiet.data(), frames), frames) << l.name;
            EXPECT_EQ(silent.LeadingSound(quiet.data(), frames), 0u) << l.name;
        }
    }
}

TEST(SilentFramesTest, ANegativeZeroIsSilentOnlyWhenEitherZeroCounts) {
    const float negativeZero = -0.0f;
    // Mono, stereo and three channels: the float in a 4-byte, an 8-byte and
    // a mixed tail.
    for (const size_t block : {4u, 8u, 12u}) {
        for (const bool eitherZero : {true, false}) {
            SCOPED_TRACE(std::to_string(block) + "-byte frames, either zero " + std::to_string(eitherZero));
            const SilentFrames silent(block, 0, eitherZero);
            std::vector<uint8_t> bytes(block * 9, 0);
            uint8_t* last = bytes.data() + block * 6 + block - 4;  // frame 6, its last channel
            std::memcpy(last, &negativeZero, 4);
            EXPECT_EQ(silent.Silent(bytes.data() + block * 6), eitherZero);
            EXPECT_EQ(silent.LeadingSilent(bytes.data(), 9), eitherZero ? 9u : 6u);
            // The sign bit alone counts, not the byte it is in.
            last[3] = 0x81;
            EXPECT_FALSE(silent.Silent(bytes.data() + block * 6));
            EXPECT_EQ(silent.LeadingSilent(bytes.data(), 9), 6u);
        }
    }
}

TEST(SilentFramesTest, LeadingCountsWalkRunsOfRandomLengths) {
    for (const Layout& l : kLayouts) {
        const uint32_t seed = std::random_device{}();
        SCOPED_TRACE(std::string(l.name) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const SilentFrames silent(l.block, l.silence, l.eitherZero);
        // Alternating runs of 1..70 frames; a sounding frame has one random
        // byte that is not the silence byte (nor a float's sign alone), the
        // rest silence.
        std::vector<uint8_t> bytes;
        std::vector<size_t> runs;
        std::uniform_int_distribution<size_t> length(1, 70), byte(0, l.block - 1);
        std::uniform_int_distribution<int> other(1, 255), low(1, 127);
        for (int r = 0; r < 60; ++r) {
            runs.push_back(length(rng));
            for (size_t f = 0; f < runs.back(); ++f) {
                std::vector<uint8_t> frame(l.block, l.silence);
                if (r % 2 == 1) {
                    const size_t at = byte(rng);
                    frame[at] = l.eitherZero && at % 4 == 3 ? static_cast<uint8_t>(low(rng))
                                                            : static_cast<uint8_t>(l.silence + other(rng));
                }
                bytes.insert(bytes.end(), frame.begin(), frame.end());
            }
        }
        size_t at = 0;
        const size_t frames = bytes.size() / l.block;
        for (size_t r = 0; r < runs.size(); ++r) {
            const uint8_t* here = bytes.data() + at * l.block;
            const size_t n =
                r % 2 == 0 ? silent.LeadingSilent(here, frames - at) : silent.LeadingSound(here, frames - at);
            ASSERT_EQ(n, runs[r]) << "run " << r;
            at += n;
        }
        EXPECT_EQ(at, frames);
    }
}

}  // namespace
}  // namespace Kestro::Testing
