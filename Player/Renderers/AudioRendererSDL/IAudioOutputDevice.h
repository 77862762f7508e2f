#pragma once
// The one include a host needs: the device, its two interfaces and the
// library's entry point.
#include <boost/intrusive_ptr.hpp>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDLExport.h"
#include "Player/Renderers/AudioRendererSDL/IAudioRenderer.h"
#include "Player/Renderers/AudioRendererSDL/IAudioRendererControl.h"
#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class IAudioOutputDevice : public virtual IRefCountable {
public:
    // Each returns the device's renderer with one new reference; empty if the
    // device has no renderer.
    virtual boost::intrusive_ptr<IAudioRendererControl> GetRendererControl() = 0;
    virtual boost::intrusive_ptr<IAudioRenderer> GetRenderer() = 0;

protected:
    ~IAudioOutputDevice() override = default;
};

// A new device (count 1, held by the result). Throws DeviceAudioError when
// the sound output cannot be made. Hosts that load the library at run time
// find it under its C++ name, kCreateAudioOutputDeviceSymbol (dlsym, or
// GetProcAddress on Windows, where MinGW-w64 gives it the same name).
//
// From its first call on, the library keeps itself loaded for the life of
// the process (RTLD_NODELETE on Linux, a pinned module on Windows), as do
// the libraries it loaded (SDL 2, the C++ run time): threads of the library
// may still be finishing (an end notice under way at the last release, a
// device's close waiting for a hung sound server) when the host lets go. A
// host may therefore call dlclose or FreeLibrary at any moment, even right
// after its last release; it unloads nothing, costs nothing, and never
// crashes. Nothing of the library holds up the process's exit.
KESTRO_PLUGIN_API boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice();

using CreateAudioOutputDeviceFn = boost::intrusive_ptr<IAudioOutputDevice> (*)();
constexpr const char* kCreateAudioOutputDeviceSymbol = "_ZN6Kestro6Player23CreateAudioOutputDeviceEv";

}  // namespace Kestro::Player
