#pragma once
// The audio output device: owns one renderer and hands out its two
// interfaces. No lock of its own: `renderer` is written once, by the
// constructor, and only read afterwards, on any thread.
#include <boost/intrusive_ptr.hpp>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Player {

class AudioOutputDevice : public IAudioOutputDevice {
public:
    // Builds the renderer on `lib`; whatever that throws (DeviceAudioError
    // when `lib` is empty) leaves the constructor with nothing allocated.
    explicit AudioOutputDevice(boost::intrusive_ptr<ISoundLib> lib);

    KESTRO_IMPLEMENT_REFCOUNT

    // Each takes one new reference on the renderer; empty without a renderer.
    boost::intrusive_ptr<IAudioRendererControl> GetRendererControl() override;
    boost::intrusive_ptr<IAudioRenderer> GetRenderer() override;

protected:
    // Releases the device's reference on the renderer; references handed out
    // keep it alive.
    ~AudioOutputDevice() override = default;

private:
    RefCountImpl refCount;                            // its own (atomic)
    boost::intrusive_ptr<AudioRendererSDL> renderer;  // constructor only; read-only afterwards
};

}  // namespace Kestro::Player
