// Loads the installed plugin the way a player does and drives one device
// through its public interfaces. Exits 0 when every check holds; prints the
// first failed check otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LoadPlugin.h"
#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"

namespace {

// Counts failed checks across the whole run; main turns any count above 0 into exit status 1.
int failures = 0;

// Returns after a failure instead of ending the run, so callers must still guard any pointer they
// have just checked.
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "installed host: check failed: %s\n", what);
    ++failures;
}

}  // namespace

int main() {
    using namespace Kestro::Player;
    std::string error;
    const CreateAudioOutputDeviceFn create = KestroHost::LoadPlugin(KESTRO_PLUGIN_PATH, error);
    if (create == nullptr) {
        std::fprintf(stderr, "installed host: %s\n", error.c_str());
        return 1;
    }
    try {
        boost::intrusive_ptr<IAudioOutputDevice> device = create();
        Check(device && device->GetRefCount() == 1, "a new device is held once");
        boost::intrusive_ptr<IAudioRendererControl> control = device->GetRendererControl();
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        Check(control && renderer, "the device hands out both interfaces");
        // Check does not stop on a null interface, so this guard keeps the calls below from going
        // through one.
        if (control && renderer) {
            Check(control->GetVolume() == 100, "the volume starts at 100");
            control->SetVolume(40);
            Check(control->GetVolume() == 40, "the volume set is read back");
            // Positions are in microseconds, so this seeks to 5 s; no stream was opened, so
            // nothing moves the clock before it is read back.
            renderer->Seek(5000000);
            Check(renderer->GetPosition() == 5000000, "the position after Seek is the seek time");
            Check(!renderer->IsPlaying(), "a renderer without a stream is not playing");
        }
        // Drops the host's device reference while control and renderer are still held; the 40 set
        // above must still read back. A null control was already counted, so it passes here.
        device.reset();
        Check(!control || control->GetVolume() == 40, "the renderer outlives the device while held");
    } catch (const DeviceAudioError& error) {
        std::fprintf(stderr, "installed host: DeviceAudioError: %s\n", error.what());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
