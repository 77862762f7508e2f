#pragma once
// Streams of more channels than the library plays (8) are mixed down. Pure
// functions over FFmpeg's channel masks (AV_CH_*), safe on any thread.
//
// Channels with positions go to the standard layout of at most 8 channels
// nearest the input: each input channel that the layout has plays there as
// it is, each other one goes to the nearest positions the layout has (a
// front-left-of-centre to front left and centre, a back centre to back left
// and back right, ...). Channels without positions are folded onto 8 in turn.
#include <cstdint>
#include <vector>

namespace Kestro::Play {

constexpr int kMaxOutputChannels = 8;

// The standard layout of at most 8 channels sharing the most channels with
// `inputMask`, and of those the one that lacks the fewest of its own.
uint64_t NearestLayout(uint64_t inputMask);

// Mixing coefficients, one row per output channel, one column per input
// channel (both in mask bit order), scaled so that no output can exceed
// full scale.
std::vector<double> DownmixMatrix(uint64_t inputMask, uint64_t outputMask);

// For `inputs` channels without positions onto fewer `outputs`: output o is
// the mean of inputs o, o + outputs, o + 2 x outputs, ... (`outputs` rows of
// `inputs` columns).
std::vector<double> FoldMatrix(int inputs, int outputs);

}  // namespace Kestro::Play
