// More than 8 channels mixed down to the nearest layout the library plays.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "decode/Downmix.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Kestro::Testing {
namespace {

using Play::DownmixMatrix;
using Play::FoldMatrix;
using Play::NearestLayout;

constexpr uint64_t kOddTen = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY |
                             AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT | AV_CH_FRONT_LEFT_OF_CENTER |
                             AV_CH_FRONT_RIGHT_OF_CENTER | AV_CH_BACK_CENTER | AV_CH_SIDE_LEFT;

int Count(uint64_t mask) { return __builtin_popcountll(mask); }
int Index(uint64_t mask, uint64_t channel) { return Count(mask & (channel - 1)); }

TEST(Downmix, PicksTheNearestLayoutOfAtMostEight) {
    const struct {
        const char* name;
        uint64_t in, out;
    } rows[] = {
        // Regression: this layout was refused ("cannot convert the audio to 8 channels").
        {"FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL", kOddTen, AV_CH_LAYOUT_7POINT1_WIDE_BACK},
        {"7.1 and two tops", AV_CH_LAYOUT_7POINT1 | AV_CH_TOP_FRONT_LEFT | AV_CH_TOP_FRONT_RIGHT,
         AV_CH_LAYOUT_7POINT1},
        {"22.2", AV_CH_LAYOUT_22POINT2, AV_CH_LAYOUT_7POINT1_WIDE},
    };
    for (const auto& r : rows) {
        const uint64_t out = NearestLayout(r.in);
        EXPECT_LE(Count(out), 8) << r.name;
        EXPECT_EQ(Count(out & r.in), Count(r.out & r.in))
            << r.name << ": as many shared channels as " << r.out;
    }
}

TEST(Downmix, EveryChannelIsHeardAndNothingClips) {
    const uint64_t layouts[] = {
        kOddTen, AV_CH_LAYOUT_22POINT2,
        AV_CH_LAYOUT_7POINT1 | AV_CH_TOP_CENTER | AV_CH_LOW_FREQUENCY_2 | AV_CH_STEREO_LEFT};
    for (const uint64_t in : layouts) {
        const uint64_t out = NearestLayout(in);
        const std::vector<double> m = DownmixMatrix(in, out);
        const int inputs = Count(in);
        const int outputs = Count(out);
        ASSERT_EQ(m.size(), static_cast<size_t>(inputs * outputs));
        for (int row = 0; row < outputs; ++row) {
            double sum = 0;
            for (int col = 0; col < inputs; ++col) sum += m[static_cast<size_t>(row * inputs + col)];
            EXPECT_LE(sum, 1.0 + 1e-12) << "output " << row << " of layout " << in << " can clip";
        }
        for (uint64_t rest = in; rest != 0; rest &= rest - 1) {
            const uint64_t channel = rest & (~rest + 1);
            double total = 0;
            for (int row = 0; row < outputs; ++row)
                total += m[static_cast<size_t>(row * inputs + Index(in, channel))];
            const bool lfe = channel == AV_CH_LOW_FREQUENCY || channel == AV_CH_LOW_FREQUENCY_2;
            if (!lfe || (out & (AV_CH_LOW_FREQUENCY | AV_CH_LOW_FREQUENCY_2)) != 0) {
                EXPECT_GT(total, 0.0) << "input channel " << channel << " of layout " << in << " is lost";
            }
        }
    }
}

TEST(Downmix, SharedChannelsPlayWhereTheyAreAndTheRestGoNearest) {
    const uint64_t out = AV_CH_LAYOUT_7POINT1_WIDE_BACK;
    const std::vector<double> m = DownmixMatrix(kOddTen, out);
    const int inputs = Count(kOddTen);
    auto at = [&](uint64_t o, uint64_t i) {
        return m[static_cast<size_t>(Index(out, o) * inputs + Index(kOddTen, i))];
    };
    EXPECT_GT(at(AV_CH_FRONT_LEFT, AV_CH_FRONT_LEFT), 0.0);
    EXPECT_EQ(at(AV_CH_FRONT_RIGHT, AV_CH_FRONT_LEFT), 0.0);
    EXPECT_GT(at(AV_CH_BACK_LEFT, AV_CH_BACK_CENTER), 0.0);  // back centre to both backs
    EXPECT_GT(at(AV_CH_BACK_RIGHT, AV_CH_BACK_CENTER), 0.0);
    EXPECT_GT(at(AV_CH_BACK_LEFT, AV_CH_SIDE_LEFT), 0.0);  // the lone side to its own side
    EXPECT_EQ(at(AV_CH_BACK_RIGHT, AV_CH_SIDE_LEFT), 0.0);
}

TEST(Downmix, ChannelsWithoutPositionsFoldOntoEight) {
    const std::vector<double> m = FoldMatrix(10, 8);
    ASSERT_EQ(m.size(), 80u);
    const double expected[8][10] = {
        {0.5, 0, 0, 0, 0, 0, 0, 0, 0.5, 0}, {0, 0.5, 0, 0, 0, 0, 0, 0, 0, 0.5},
        {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},     {0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},     {0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 0, 0, 0},     {0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    };
    for (int o = 0; o < 8; ++o)
        for (int i = 0; i < 10; ++i)
            EXPECT_DOUBLE_EQ(m[static_cast<size_t>(o * 10 + i)], expected[o][i]) << o << "," << i;
}

}  // namespace
}  // namespace Kestro::Testing
