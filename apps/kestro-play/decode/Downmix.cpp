/*
 * Picks an output layout for a channel mask and builds the coefficients that mix the input down to
 * it. NearestLayout's result can serve as the output mask of DownmixMatrix, which asks TargetsOf
 * for a new place for each channel the output lacks. TargetsOf tries the substitute table first
 * and then falls back to the front. FoldMatrix stands apart and works from channel counts alone.
 * Both matrices are row-major, with outputs as rows.
 */
#include "decode/Downmix.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Kestro::Play {
namespace {

int Count(uint64_t mask) { return __builtin_popcountll(mask); }

// Output positions of one input channel, tried in turn: the first group the
// output has all of takes the channel, shared equally in power.
struct Substitute {
    uint64_t channel;
    std::initializer_list<uint64_t> groups;
};

constexpr uint64_t kFrontPair = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT;

// Order matters within an entry: a group counts only if the output has all of it, so the wider or
// nearer choice stands first.
const Substitute kSubstitutes[] = {
    {AV_CH_FRONT_CENTER, {kFrontPair}},
    {AV_CH_FRONT_LEFT_OF_CENTER, {AV_CH_FRONT_LEFT | AV_CH_FRONT_CENTER, AV_CH_FRONT_LEFT}},
    {AV_CH_FRONT_RIGHT_OF_CENTER, {AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER, AV_CH_FRONT_RIGHT}},
    {AV_CH_BACK_CENTER, {AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT, AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT, kFrontPair}},
    {AV_CH_SIDE_LEFT, {AV_CH_BACK_LEFT, AV_CH_FRONT_LEFT}},
    {AV_CH_SIDE_RIGHT, {AV_CH_BACK_RIGHT, AV_CH_FRONT_RIGHT}},
    {AV_CH_BACK_LEFT, {AV_CH_SIDE_LEFT, AV_CH_FRONT_LEFT}},
    {AV_CH_BACK_RIGHT, {AV_CH_SIDE_RIGHT, AV_CH_FRONT_RIGHT}},
    {AV_CH_WIDE_LEFT, {AV_CH_FRONT_LEFT}},
    {AV_CH_WIDE_RIGHT, {AV_CH_FRONT_RIGHT}},
    {AV_CH_SURROUND_DIRECT_LEFT, {AV_CH_SIDE_LEFT, AV_CH_BACK_LEFT, AV_CH_FRONT_LEFT}},
    {AV_CH_SURROUND_DIRECT_RIGHT, {AV_CH_SIDE_RIGHT, AV_CH_BACK_RIGHT, AV_CH_FRONT_RIGHT}},
    {AV_CH_TOP_FRONT_LEFT, {AV_CH_FRONT_LEFT}},
    {AV_CH_TOP_FRONT_RIGHT, {AV_CH_FRONT_RIGHT}},
    {AV_CH_TOP_BACK_LEFT, {AV_CH_BACK_LEFT, AV_CH_SIDE_LEFT, AV_CH_FRONT_LEFT}},
    {AV_CH_TOP_BACK_RIGHT, {AV_CH_BACK_RIGHT, AV_CH_SIDE_RIGHT, AV_CH_FRONT_RIGHT}},
    {AV_CH_LOW_FREQUENCY_2, {AV_CH_LOW_FREQUENCY}},
    {AV_CH_LOW_FREQUENCY, {AV_CH_LOW_FREQUENCY_2}},
};

// Where an input channel that the output lacks goes: a mask of outputs.
// Low-frequency channels with no low-frequency output are left out, as
// FFmpeg's own mixing does; any other channel goes to the front.
uint64_t TargetsOf(uint64_t channel, uint64_t outputMask) {
    for (const Substitute& s : kSubstitutes) {
        if (s.channel != channel) continue;
        for (uint64_t group : s.groups)
            if ((group & outputMask) == group) return group;
        // This must come before the front fallback, or low-frequency content would land in the
        // front channels; 0 leaves the input's column all zeros.
        if (channel == AV_CH_LOW_FREQUENCY || channel == AV_CH_LOW_FREQUENCY_2) return 0;
    }
    if ((outputMask & kFrontPair) == kFrontPair) return kFrontPair;
    if ((outputMask & AV_CH_FRONT_CENTER) != 0) return AV_CH_FRONT_CENTER;
    return outputMask & (~outputMask + 1);  // the first output there is
}

// Index of `channel` among the channels of `mask`, in bit order.
int IndexIn(uint64_t mask, uint64_t channel) { return Count(mask & (channel - 1)); }

}  // namespace

uint64_t NearestLayout(uint64_t inputMask) {
    uint64_t best = AV_CH_LAYOUT_7POINT1;
    // Starting at -1 lets the first eligible layout win even when it shares no channel with the
    // input.
    int bestCommon = -1;
    int bestLacking = 0;
    void* opaque = nullptr;
    while (const AVChannelLayout* layout = av_channel_layout_standard(&opaque)) {
        if (layout->order != AV_CHANNEL_ORDER_NATIVE || layout->nb_channels > kMaxOutputChannels) continue;
        const uint64_t mask = layout->u.mask;
        const int common = Count(mask & inputMask);
        const int lacking = Count(mask & ~inputMask);
        // For a front left and right input, stereo and 2.1 both share 2 channels, but stereo lacks
        // 0 and 2.1 lacks 1, so stereo wins. On a full tie the earlier layout stays.
        if (common > bestCommon || (common == bestCommon && lacking < bestLacking)) {
            best = mask;
            bestCommon = common;
            bestLacking = lacking;
        }
    }
    return best;
}

std::vector<double> DownmixMatrix(uint64_t inputMask, uint64_t outputMask) {
    const int inputs = Count(inputMask);
    const int outputs = Count(outputMask);
    std::vector<double> matrix(static_cast<size_t>(inputs * outputs), 0.0);
    for (uint64_t rest = inputMask; rest != 0; rest &= rest - 1) {
        const uint64_t channel = rest & (~rest + 1);
        const uint64_t targets = (outputMask & channel) != 0 ? channel : TargetsOf(channel, outputMask);
        // Two targets get 1/sqrt(2), about 0.707 each, so the squares add up to 1. The test for 0
        // avoids dividing by zero for a dropped channel.
        const double share = targets == 0 ? 0.0 : 1.0 / std::sqrt(static_cast<double>(Count(targets)));
        for (uint64_t t = targets; t != 0; t &= t - 1) {
            const int row = IndexIn(outputMask, t & (~t + 1));
            matrix[static_cast<size_t>(row * inputs + IndexIn(inputMask, channel))] = share;
        }
    }
    // No coefficient is negative, so a row's sum is its peak when all inputs are at full scale
    // together.
    double loudest = 0.0;
    for (int row = 0; row < outputs; ++row) {
        double sum = 0.0;
        for (int col = 0; col < inputs; ++col) sum += matrix[static_cast<size_t>(row * inputs + col)];
        loudest = std::max(loudest, sum);
    }
    // One divisor for all rows keeps the balance between outputs. For 5.1 with back channels into
    // stereo, each row sums to 1 + 0.707 + 1 = 2.707, so front left drops to about 0.369.
    if (loudest > 1.0)
        for (double& c : matrix) c /= loudest;
    return matrix;
}

std::vector<double> FoldMatrix(int inputs, int outputs) {
    std::vector<double> matrix(static_cast<size_t>(outputs * inputs), 0.0);
    for (int o = 0; o < outputs; ++o) {
        // Rounds (inputs - o) / outputs up: with 10 inputs on 8 outputs, output 1 takes 16 / 8 = 2
        // inputs at 0.5 each, output 2 takes 15 / 8 = 1 at full level.
        const int taken = (inputs - o + outputs - 1) / outputs;
        for (int i = o; i < inputs; i += outputs) matrix[static_cast<size_t>(o * inputs + i)] = 1.0 / taken;
    }
    return matrix;
}

}  // namespace Kestro::Play
