#pragma once
// The error the library raises: the sound output could not be made. It
// carries DescriptionInfo, PlayerException::MethodNameInfo and CallStackInfo,
// and the throw site.
#include "Player/Renderers/AudioRendererSDL/PlayerException.h"

namespace Kestro::Player {

class DeviceAudioError : public PlayerException {
public:
    DeviceAudioError() = default;
    DeviceAudioError(const DeviceAudioError&) = default;
    ~DeviceAudioError() override = default;
};

}  // namespace Kestro::Player
