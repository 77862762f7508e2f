// What a host frame brings to the ring: its data and byte length, or nothing
// when the length cannot be held in the ring's 32-bit arithmetic. A sample
// count whose byte length wraps in 32 bits to a small number must be refused,
// never copied as that small number of bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/FrameBytes.h"
#include "tests/support/FakeAudioFrame.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

TEST(FrameBytes, LengthIsCountTimesSampleBytesTimesChannelsOrNothingWhenItDoesNotFit) {
    struct Case {
        const char* name;
        StreamFormat format;
        uint32_t count;
        uint32_t length;  // 0: the frame brings nothing
    };
    const Case cases[] = {
        {"s16 stereo", S16(2, 44100), 1024, 4096},
        {"u8 mono", U8(1, 8000), 7, 7},
        {"f32 x8", F32(8, 192000), 1000, 32000},
        {"no samples", S16(2, 44100), 0, 0},
        {"largest that fits", U8(1, 8000), 0x7FFFFFFFu, 0x7FFFFFFFu},
        {"one byte too many", U8(2, 8000), 0x40000000u, 0},
        // 2^30 + 256 frames of 4 bytes: 2^32 + 1024, which wraps to 1024.
        {"wraps to 1024 bytes in 32 bits", S16(2, 44100), 0x40000100u, 0},
        // 2^27 + 1 frames of 32 bytes: 2^32 + 32, which wraps to 32.
        {"wraps to 32 bytes in 32 bits", F32(8, 48000), 0x08000001u, 0},
        {"largest count", S32(8, 48000), 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Real bytes behind the data pointer; FrameBytes only reads the
        // address, and the fill copies no more than it holds.
        const size_t held = c.length != 0 && c.length <= 4096 ? c.length : 4096;
        auto frame = FakeAudioFrame::Make(c.format, c.count, std::vector<uint8_t>(held, 0x55));
        const FrameBytes bytes = FrameBytes::Of(*frame);
        EXPECT_EQ(bytes.length, c.length);
        if (c.length != 0) {
            EXPECT_NE(bytes.data, nullptr);
        }
    }
}

TEST(FrameBytes, FrameWithoutDataBringsNothing) {
    auto frame = FakeAudioFrame::Make(S16(2, 44100), 1024, std::vector<uint8_t>(4096, 0x55), false);
    EXPECT_EQ(FrameBytes::Of(*frame).length, 0u);
}

}  // namespace
