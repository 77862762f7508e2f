#pragma once
// Which sample frames of a frame the device turns into silence at a volume:
// it mixes them as SDL's callback does (onto silence, at the library's mix
// volume). Safe on any thread once made.
#include "decode/PcmFrame.h"

namespace Kestro::Play {

class DeviceSilence {
public:
    DeviceSilence(const PcmFormat& format, int volume);
    // Sets `frame`'s runs.
    void Annotate(PcmFrame& frame) const;

private:
    PcmFormat format;
    uint16_t sdlFormat;
    int mixVolume;
};

}  // namespace Kestro::Play
