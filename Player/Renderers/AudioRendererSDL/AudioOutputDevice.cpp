/*
 * Creates one SDL renderer and returns that same object from both getters, so playback control and
 * rendering act on shared state.
 */
#include "Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"

#include <utility>

namespace Kestro::Player {

AudioOutputDevice::AudioOutputDevice(boost::intrusive_ptr<ISoundLib> lib)
    : renderer(new AudioRendererSDL(std::move(lib))) {}

boost::intrusive_ptr<IAudioRendererControl> AudioOutputDevice::GetRendererControl() {
    if (!renderer) return {};
    // The count lives in the object itself, so wrapping the raw pointer again shares ownership
    // with `renderer`.
    return boost::intrusive_ptr<IAudioRendererControl>(renderer.get());
}

boost::intrusive_ptr<IAudioRenderer> AudioOutputDevice::GetRenderer() {
    if (!renderer) return {};
    return boost::intrusive_ptr<IAudioRenderer>(renderer.get());
}

}  // namespace Kestro::Player
