/*
 * Supplies the SDL-backed implementation behind the ISoundLib factory.
 */
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundLibSDL20.h"

namespace Kestro::Player {

boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    // The intrusive_ptr constructor adds the reference handed to the caller.
    return boost::intrusive_ptr<ISoundLib>(new SoundLibSDL20());
}

}  // namespace Kestro::Player
