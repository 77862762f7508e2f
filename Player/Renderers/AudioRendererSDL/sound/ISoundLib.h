#pragma once
// A sound library that makes sound buffers.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundBuffer.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundFormat.h"
#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class ISoundLib : public virtual IRefCountable {
public:
    // Does nothing; 0.
    virtual int32_t Initialize() = 0;
    // A stopped buffer of desc->bufferBytes bytes of silence whose device
    // already runs; empty when desc or its format is missing or the device
    // refuses the format.
    virtual boost::intrusive_ptr<ISoundBuffer> CreateSoundBuffer(const SoundBufferDesc* desc) = 0;

protected:
    ~ISoundLib() override = default;
};

// A new SDL 2 sound library (SoundLibSDL20): the one the plugin hands its
// renderers. Tests hand theirs their own library instead.
boost::intrusive_ptr<ISoundLib> CreateSoundLib();

}  // namespace Kestro::Player
