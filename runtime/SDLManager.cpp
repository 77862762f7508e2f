// The process's SDL session.
#include "runtime/SDLManager.h"

#include <SDL.h>

namespace Kestro::Player {
namespace {

// Guarded by the manager's mutex: whether our SDL_InitSubSystem succeeded, so
// that only a successful start is matched by a quit.
bool audioStarted = false;

}  // namespace

SDLManager& SDLManager::Get() {
    // Made on first use, thread-safe by the language; never destroyed, so
    // that a device's last notice, which may come late on a thread of the
    // plugin (a close that waited for a hung sound server), still finds it
    // while the process exits.
    static SDLManager* const manager = new SDLManager();
    return *manager;
}

void SDLManager::OnAudioDeviceCreate() {
    std::lock_guard<std::mutex> lock(mutex);
    ++audioDevices;
    // The first device starts the subsystem. If that failed, a later device
    // tries again; a failure is not reported here, as opening the device
    // fails afterwards and reports it there.
    if (!audioStarted) audioStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void SDLManager::OnAudioDeviceDestroy() {
    std::lock_guard<std::mutex> lock(mutex);
    // An unmatched notice must not drive the count below zero.
    if (audioDevices == 0) return;
    --audioDevices;
    if (audioDevices == 0 && audioStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted = false;
    }
}

int SDLManager::GetAudioDeviceCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return audioDevices;
}

}  // namespace Kestro::Player
