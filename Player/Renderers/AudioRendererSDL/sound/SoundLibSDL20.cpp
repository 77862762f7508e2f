/*
 * Makes SDL sound buffers from a description; a null description or format gives an empty pointer
 * instead, and there is nothing to set up first.
 */
#include "Player/Renderers/AudioRendererSDL/sound/SoundLibSDL20.h"

#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Player {

int32_t SoundLibSDL20::Initialize() { return 0; }

boost::intrusive_ptr<ISoundBuffer> SoundLibSDL20::CreateSoundBuffer(const SoundBufferDesc* desc) {
    if (desc == nullptr || desc->format == nullptr) return {};
    return SoundBufferSDL20::Create(*desc);
}

}  // namespace Kestro::Player
