#pragma once
// The process's SDL session: one per process, thread-safe. It counts live
// audio devices, starts SDL's audio subsystem for the first and quits it
// after the last.
#include <mutex>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro::Player {

class KESTRO_RUNTIME_API SDLManager {
public:
    static SDLManager& Get();

    void OnAudioDeviceCreate();
    void OnAudioDeviceDestroy();
    // Live devices: creates less destroys.
    int GetAudioDeviceCount();

private:
    SDLManager() = default;
    std::mutex mutex;
    int audioDevices = 0;  // guarded by mutex
};

}  // namespace Kestro::Player
