#include "output/AudioOutput.h"

#include <SDL.h>

#include <atomic>
#include <boost/exception/get_error_info.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "decode/Decoder.h"
#include "decode/OutputFormat.h"
#include "output/QuietStderr.h"
#include "runtime/Exception.h"
#include "runtime/SDLManager.h"

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> leftBehind{false};
constexpr const char* kWaysOut =
    "use --out FILE.wav to render into a file, or choose a driver with --audio-driver";

std::string SdlError() {
    const char* e = SDL_GetError();
    return e != nullptr && *e != '\0' ? e : "";
}

}  // namespace

std::string DriverName() {
    const char* env = std::getenv("SDL_AUDIODRIVER");
    if (env != nullptr && *env != '\0') return env;
    const char* current = SDL_GetCurrentAudioDriver();
    return current != nullptr ? std::string(current) : "default";
}

AudioOutput::AudioOutput(const std::string& pluginPath, bool quiet) : quietDriver(quiet) {
    plugin = std::make_unique<Plugin>(pluginPath.empty() ? DefaultPluginPath() : pluginPath);
    try {
        const QuietStderr hush(quietDriver);
        device = plugin->Entry()();
    } catch (const std::exception& e) {
        std::string what = "DeviceAudioError";
        if (const auto* info = dynamic_cast<const boost::exception*>(&e)) {
            if (const std::string* d = boost::get_error_info<DescriptionInfo>(*info)) what = *d;
        }
        throw PlayError("cannot create the audio output device (" + what + ") with SDL audio driver '" +
                        DriverName() + "'; " + kWaysOut);
    }
    if (!device) throw PlayError("the audio plugin made no device");
    renderer = device->GetRenderer();
    control = device->GetRendererControl();
    if (!renderer || !control) throw PlayError("the audio output device has no renderer");
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        const std::string why = SdlError();
        throw PlayError("no sound device: SDL audio driver '" + DriverName() + "' failed to start" +
                        (why.empty() ? "" : " (" + why + ")") + "; " + kWaysOut);
    }
}

void AudioOutput::Open(Player::IAudioFrameSource* source, Player::IPlaybackEndListener* listener,
                       const PcmFormat& format) {
    SDL_ClearError();
    bool opened = false;
    {
        const QuietStderr hush(quietDriver);
        opened = renderer->Open(source, listener);
    }
    if (opened) return;
    const std::string why = SdlError();
    if (why.empty())
        throw FormatRefused("the audio library refused the stream format (" + FormatText(format) + ")");
    throw FormatRefused("SDL audio driver '" + DriverName() + "' cannot play " + FormatText(format) +
                        " on its device (" + why + "); " + kWaysOut);
}

bool DeviceLeftBehind() { return leftBehind; }

bool AudioOutput::Release(std::chrono::milliseconds bound) {
    // The renderer may be inside the end listener on its feeder thread and
    // go only when that returns: wait for the last device to be gone (which
    // also closes SDL's device and so ends a recording) before the source
    // and the listener may go.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // On a thread of its own: the last release closes SDL's audio, which can
    // wait for ever on a sound server that died or hangs (SDL's PulseAudio
    // hot-plug thread never ends there).
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> done = released->get_future();
    std::thread([device = std::move(device), renderer = std::move(renderer), control = std::move(control),
                 released]() mutable {
        control.reset();
        renderer.reset();
        device.reset();
        released->set_value();
    }).detach();
    if (done.wait_until(deadline) != std::future_status::ready) {
        leftBehind = true;
        return false;
    }
    while (Player::SDLManager::Get().GetAudioDeviceCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const bool gone = Player::SDLManager::Get().GetAudioDeviceCount() == 0;
    if (!gone) leftBehind = true;
    return gone;
}

}  // namespace Kestro::Play
