// A stand-in for the audio plugin, for the player's error paths that the
// real library only takes on faults: KESTRO_FAKE_PLUGIN picks the fault.
//   throw       CreateAudioOutputDevice throws DeviceAudioError
//   refuse      the renderer refuses every stream (Open is false, SDL silent)
//   norenderer  the device has no renderer
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>
#include <cstdlib>
#include <cstring>

#include "Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"

namespace Kestro::Player {
namespace {

bool Mode(const char* name) {
    const char* mode = std::getenv("KESTRO_FAKE_PLUGIN");
    return mode != nullptr && std::strcmp(mode, name) == 0;
}

// Starts SDL's audio through the session as the real renderer does, so only
// Open is left to fail.
class RefusingRenderer final : public IAudioRenderer, public IAudioRendererControl {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    RefusingRenderer() { SDLManager::Get().OnAudioDeviceCreate(); }
    bool Open(IAudioFrameSource*, IPlaybackEndListener*) override { return false; }
    bool Play() override { return true; }
    void Pause() override {}
    bool IsPlaying() override { return false; }
    void Seek(int64_t) override {}
    int64_t GetPosition() override { return 0; }
    bool IsDeviceLost() override { return false; }
    void SetVolume(int32_t v) override { volume = v; }
    int32_t GetVolume() override { return volume; }

private:
    ~RefusingRenderer() override { SDLManager::Get().OnAudioDeviceDestroy(); }
    RefCountImpl refCount;
    int32_t volume = 100;
};

class FakeDevice final : public IAudioOutputDevice {
public:
    KESTRO_IMPLEMENT_REFCOUNT
    FakeDevice() {
        if (!Mode("norenderer")) renderer.reset(new RefusingRenderer());
    }
    boost::intrusive_ptr<IAudioRendererControl> GetRendererControl() override { return renderer; }
    boost::intrusive_ptr<IAudioRenderer> GetRenderer() override { return renderer; }

private:
    ~FakeDevice() override = default;
    RefCountImpl refCount;
    boost::intrusive_ptr<RefusingRenderer> renderer;
};

}  // namespace

boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice() {
    if (Mode("throw")) BOOST_THROW_EXCEPTION(DeviceAudioError() << DescriptionInfo("CreateSoundLib FAILED"));
    return boost::intrusive_ptr<IAudioOutputDevice>(new FakeDevice());
}

}  // namespace Kestro::Player
