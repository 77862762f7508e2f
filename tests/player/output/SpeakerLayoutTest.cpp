// Where a stream's channels go on a device that takes SDL's channel order:
// the layout chosen for each file layout and each smallest count the device
// takes, and the placement of the samples in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/ChannelPlacement.h"
#include "output/SpeakerLayout.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Kestro::Testing {
namespace {

using Play::ChannelPlacement;
using Play::DeviceLayout;

constexpr uint64_t FL = AV_CH_FRONT_LEFT, FR = AV_CH_FRONT_RIGHT, FC = AV_CH_FRONT_CENTER,
                   LFE = AV_CH_LOW_FREQUENCY, BL = AV_CH_BACK_LEFT, BR = AV_CH_BACK_RIGHT,
                   BC = AV_CH_BACK_CENTER, SL = AV_CH_SIDE_LEFT, SR = AV_CH_SIDE_RIGHT,
                   FLC = AV_CH_FRONT_LEFT_OF_CENTER, FRC = AV_CH_FRONT_RIGHT_OF_CENTER;

TEST(SpeakerLayout, EachFileLayoutPlaysInTheSmallestSdlLayoutThatHoldsIt) {
    const struct {
        const char* name;
        uint64_t file;
        int atLeast;  // the smallest count the device takes
        uint64_t played;
    } rows[] = {
        // SDL's own orders play as they are.
        {"mono", FC, 1, FC},
        {"stereo", FL | FR, 2, FL | FR},
        {"2.1", FL | FR | LFE, 3, FL | FR | LFE},
        {"quad", FL | FR | BL | BR, 4, FL | FR | BL | BR},
        {"FL FR LFE BL BR", FL | FR | LFE | BL | BR, 5, FL | FR | LFE | BL | BR},
        {"5.1", AV_CH_LAYOUT_5POINT1_BACK, 6, AV_CH_LAYOUT_5POINT1_BACK},
        {"5.1(side)", AV_CH_LAYOUT_5POINT1, 6, AV_CH_LAYOUT_5POINT1},
        {"6.1", AV_CH_LAYOUT_6POINT1, 7, AV_CH_LAYOUT_6POINT1},
        {"7.1", AV_CH_LAYOUT_7POINT1, 8, AV_CH_LAYOUT_7POINT1},
        // Others of a count SDL orders otherwise: the smallest that holds them.
        {"3.0", FL | FR | FC, 3, AV_CH_LAYOUT_5POINT1_BACK},
        {"4.0", FL | FR | FC | BC, 4, AV_CH_LAYOUT_6POINT1},
        {"quad(side)", FL | FR | SL | SR, 4, AV_CH_LAYOUT_5POINT1},
        {"5.0", FL | FR | FC | BL | BR, 5, AV_CH_LAYOUT_5POINT1_BACK},
        {"5.0(side)", FL | FR | FC | SL | SR, 5, AV_CH_LAYOUT_5POINT1},
        {"4.1", FL | FR | FC | LFE | BC, 5, AV_CH_LAYOUT_6POINT1},
        {"6.0", FL | FR | FC | BC | SL | SR, 6, AV_CH_LAYOUT_6POINT1},
        {"7.0", AV_CH_LAYOUT_7POINT0, 7, AV_CH_LAYOUT_7POINT1},
        // A count the device refused: the next that holds the channels.
        {"FL FR LFE BL BR, 5 refused", FL | FR | LFE | BL | BR, 6, AV_CH_LAYOUT_5POINT1_BACK},
        {"6.1, 7 refused: 7.1, without a place for BC", AV_CH_LAYOUT_6POINT1, 8, AV_CH_LAYOUT_7POINT1},
        {"5.1, 6 refused", AV_CH_LAYOUT_5POINT1_BACK, 7, AV_CH_LAYOUT_7POINT1},
        // None holds it: as it is.
        {"7.1(wide)", FL | FR | FC | LFE | BL | BR | FLC | FRC, 8, 0},
        {"no positions", 0, 2, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(DeviceLayout(r.file, r.atLeast), r.played) << r.name;
}

TEST(SpeakerLayout, PlacedChannelsKeepTheirSamplesAndTheOthersAreSilent) {
    const struct {
        const char* name;
        uint64_t from, to;
        uint32_t bytes;
        uint8_t silence;
        std::vector<int> slots;
    } rows[] = {
        {"5.0 in 5.1, s16", FL | FR | FC | BL | BR, AV_CH_LAYOUT_5POINT1_BACK, 2, 0, {0, 1, 2, 4, 5}},
        {"7.0 in 7.1, f32", AV_CH_LAYOUT_7POINT0, AV_CH_LAYOUT_7POINT1, 4, 0, {0, 1, 2, 4, 5, 6, 7}},
        {"3.0 in 5.1, u8", FL | FR | FC, AV_CH_LAYOUT_5POINT1_BACK, 1, 0x80, {0, 1, 2}},
        {"4.1 in 6.1, s32", FL | FR | FC | LFE | BC, AV_CH_LAYOUT_6POINT1, 4, 0, {0, 1, 2, 3, 4}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ChannelPlacement placement(r.from, r.to, r.bytes, r.silence);
        EXPECT_EQ(placement.Slots(), r.slots);
        // Two frames whose every byte is distinct, and a partial one that is dropped.
        const size_t inBlock = r.slots.size() * r.bytes;
        std::vector<uint8_t> in(2 * inBlock + 1);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 1);
        std::vector<uint8_t> out = {0xee};  // appended to
        placement.Spread(in, out);
        const size_t outChannels = static_cast<size_t>(__builtin_popcountll(r.to));
        ASSERT_EQ(out.size(), 1 + 2 * outChannels * r.bytes);
        std::vector<uint8_t> expected(2 * outChannels * r.bytes, r.silence);
        for (size_t f = 0; f < 2; ++f)
            for (size_t c = 0; c < r.slots.size(); ++c)
                for (size_t b = 0; b < r.bytes; ++b)
                    expected[(f * outChannels + static_cast<size_t>(r.slots[c])) * r.bytes + b] =
                        in[f * inBlock + c * r.bytes + b];
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), expected);
    }
}

}  // namespace
}  // namespace Kestro::Testing
