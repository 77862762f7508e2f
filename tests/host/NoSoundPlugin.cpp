// The entry point of the plugin build whose sound library cannot be made
// (AudioRendererSDLNoSound): it hands the device what a failed maker gives,
// no library, so that a host sees the failing construction across the
// library boundary exactly as the plugin would raise it.
#include "Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "Player/Renderers/AudioRendererSDL/engine/ResidentLibrary.h"

namespace Kestro::Player {

boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice() {
    // As the plugin's own: the library stays loaded from the first device on.
    ResidentLibrary::Pin();
    return boost::intrusive_ptr<IAudioOutputDevice>(new AudioOutputDevice(nullptr));
}

}  // namespace Kestro::Player
