#pragma once
// The SDL 2 sound library: makes SoundBufferSDL20 buffers. Stateless beyond
// its reference count; any thread.
#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Player {

class SoundLibSDL20 final : public ISoundLib {
public:
    SoundLibSDL20() = default;

    KESTRO_IMPLEMENT_REFCOUNT

    int32_t Initialize() override;
    boost::intrusive_ptr<ISoundBuffer> CreateSoundBuffer(const SoundBufferDesc* desc) override;

private:
    ~SoundLibSDL20() override = default;

    RefCountImpl refCount;
};

}  // namespace Kestro::Player
