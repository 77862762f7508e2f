#pragma once
// How a host loads the plugin at run time and finds its entry point, on
// Linux (dlopen) and on Windows (LoadLibrary). MinGW-w64 gives the function
// the same C++ name as GCC on Linux, kCreateAudioOutputDeviceSymbol. The
// library stays loaded: a player unloads plugins only at exit.
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"

namespace KestroHost {

// The plugin's CreateAudioOutputDevice, or null with the reason in `error`.
inline Kestro::Player::CreateAudioOutputDeviceFn LoadPlugin(const char* path, std::string& error) {
    using Kestro::Player::CreateAudioOutputDeviceFn;
    using Kestro::Player::kCreateAudioOutputDeviceSymbol;
#if defined(_WIN32)
    HMODULE plugin = ::LoadLibraryA(path);
    if (plugin == nullptr) {
        error = std::string("LoadLibrary(") + path + "): error " + std::to_string(::GetLastError());
        return nullptr;
    }
    auto create = reinterpret_cast<CreateAudioOutputDeviceFn>(
        reinterpret_cast<void*>(::GetProcAddress(plugin, kCreateAudioOutputDeviceSymbol)));
    if (create == nullptr) error = std::string(kCreateAudioOutputDeviceSymbol) + " is not exported";
#else
    void* plugin = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        error = std::string("dlopen(") + path + "): " + ::dlerror();
        return nullptr;
    }
    auto create =
        reinterpret_cast<CreateAudioOutputDeviceFn>(::dlsym(plugin, kCreateAudioOutputDeviceSymbol));
    if (create == nullptr)
        error = std::string(kCreateAudioOutputDeviceSymbol) + " is not exported: " + ::dlerror();
#endif
    return create;
}

}  // namespace KestroHost
