// The plugin's one exported function.
#include "Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "Player/Renderers/AudioRendererSDL/engine/ResidentLibrary.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"

namespace Kestro::Player {

boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice() {
    // From the first device on, the library stays loaded: the host may
    // unload it at any moment after its last release.
    ResidentLibrary::Pin();
    // The pointer takes the device's first reference (count 1). The device
    // plays through SDL 2's sound library.
    return boost::intrusive_ptr<IAudioOutputDevice>(new AudioOutputDevice(CreateSoundLib()));
}

}  // namespace Kestro::Player
