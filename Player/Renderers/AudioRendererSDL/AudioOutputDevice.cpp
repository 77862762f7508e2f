/*
 * Both getters wrap the one renderer built here, so calls through either interface act on the same
 * stream and clock.
 */
#include "Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"

namespace Kestro::Player {

AudioOutputDevice::AudioOutputDevice() : renderer(new AudioRendererSDL()) {}

boost::intrusive_ptr<IAudioRendererControl> AudioOutputDevice::GetRendererControl() {
    if (!renderer) return {};
    // The count lives inside the renderer, so a second intrusive_ptr built from the raw pointer
    // shares it with the member.
    return boost::intrusive_ptr<IAudioRendererControl>(renderer.get());
}

boost::intrusive_ptr<IAudioRenderer> AudioOutputDevice::GetRenderer() {
    if (!renderer) return {};
    return boost::intrusive_ptr<IAudioRenderer>(renderer.get());
}

}  // namespace Kestro::Player
