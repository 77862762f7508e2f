#pragma once
// Loads the audio output plugin as the Kestro player does: dlopen of the
// shared library and dlsym of CreateAudioOutputDevice by its C++ name.
#include <string>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"

namespace Kestro::Play {

// The plugin beside the program: <dir of the executable>/../<libdir>/libAudioRendererSDL.so.<major>.
std::string DefaultPluginPath();

class Plugin {
public:
    // Throws PlayError with dlerror's text when the library or its entry is missing.
    explicit Plugin(const std::string& path);
    // The library stays loaded until the process ends: objects it made may
    // still be finishing on their own threads when the player lets go.
    ~Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    Player::CreateAudioOutputDeviceFn Entry() const { return entry; }
    const std::string& Path() const { return path; }

private:
    std::string path;
    void* handle = nullptr;
    Player::CreateAudioOutputDeviceFn entry = nullptr;
};

}  // namespace Kestro::Play
