#include "output/SpeakerLayout.h"

#include <initializer_list>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Kestro::Play {
namespace {

constexpr uint64_t kSdlLayouts[] = {
    AV_CH_FRONT_CENTER,
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT,
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_LOW_FREQUENCY,
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT,
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_LOW_FREQUENCY | AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT,
    AV_CH_LAYOUT_5POINT1_BACK,
    AV_CH_LAYOUT_6POINT1,
    AV_CH_LAYOUT_7POINT1,
};
// SDL's 6 channels may end in the side pair instead.
constexpr uint64_t kSdlSixSide = AV_CH_LAYOUT_5POINT1;

int Count(uint64_t mask) { return __builtin_popcountll(mask); }

}  // namespace

uint64_t SdlLayout(int channels) { return channels >= 1 && channels <= 8 ? kSdlLayouts[channels - 1] : 0; }

uint64_t DeviceLayout(uint64_t mask, int atLeast) {
    if (mask == 0) return 0;
    const int own = Count(mask);
    if (own >= atLeast && (mask == SdlLayout(own) || (own == 6 && mask == kSdlSixSide))) return mask;
    for (int n = own > atLeast ? own : atLeast; n <= 8; ++n) {
        for (uint64_t candidate : {SdlLayout(n), n == 6 ? kSdlSixSide : 0}) {
            if (candidate != 0 && (mask & ~candidate) == 0) return candidate;
        }
    }
    // Past a count the device refused, the next one it may take, with the
    // channels that have no place there mixed into their neighbours.
    return atLeast > own ? SdlLayout(atLeast) : 0;
}

uint64_t DefaultLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

}  // namespace Kestro::Play
