// The plugin's one exported function.
#include "Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"

namespace Kestro::Player {

boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice() {
    // The pointer takes the device's first reference (count 1).
    return boost::intrusive_ptr<IAudioOutputDevice>(new AudioOutputDevice());
}

}  // namespace Kestro::Player
