#pragma once
// Which speakers a stream's channels reach on a sound device. SDL takes the
// channels of each count in one order of its own (mono; FL FR; FL FR LFE;
// FL FR BL BR; FL FR LFE BL BR; FL FR FC LFE BL BR, or SL SR for the last
// pair; FL FR FC LFE BC SL SR; FL FR FC LFE BL BR SL SR), so a file of
// another layout of that count (5.0: FL FR FC BL BR) plays in the smallest
// of SDL's layouts that holds all its channels, the others silent. Pure
// functions over FFmpeg's channel masks (AV_CH_*, the WAV speaker bits),
// whose bit order is the channels' order in a frame.
#include <cstdint>

namespace Kestro::Play {

// SDL's layout of `channels` (1 to 8), with the back pair for 6; 0 for
// other counts.
uint64_t SdlLayout(int channels);

// The layout a stream of layout `mask` plays in on a device that takes at
// least `atLeast` channels: `mask` itself when it is SDL's layout of its own
// count (5.1 with the side pair included) and that count is at least
// `atLeast`; else the smallest of SDL's layouts of `atLeast` channels or
// more that holds every channel of `mask`; when none does, SDL's layout of
// `atLeast` channels if that is more than `mask` has (a count the device
// refused: the channels without a place there are mixed into it), else 0
// (as when `mask` is 0).
uint64_t DeviceLayout(uint64_t mask, int atLeast);

// FFmpeg's layout for a stream of `channels` that names none.
uint64_t DefaultLayout(int channels);

}  // namespace Kestro::Play
