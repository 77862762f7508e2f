#pragma once
// The plugin as the player holds it: the library loaded, its device, and
// the renderer's two interfaces; opening a stream on it, with the player's
// one-line answers when SDL has no device or refuses the format; and
// letting it go, which waits for the renderer's threads. Main thread only.
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "decode/Decoder.h"
#include "decode/PcmFrame.h"
#include "output/Plugin.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"

namespace Kestro::Play {

// The device, or the library, would not open a stream of the format: the
// player may try another.
class FormatRefused : public PlayError {
public:
    using PlayError::PlayError;
};

class AudioOutput {
public:
    // Loads the plugin from `pluginPath` (empty: beside the program) and
    // makes the device. `quietDriver`: silence what sound libraries below
    // SDL print while the device starts. Throws PlayError.
    AudioOutput(const std::string& pluginPath, bool quietDriver);
    // Let go of without Release(): the device goes, not waited for.
    ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the renderer on a stream of `format`. Throws FormatRefused when
    // the format is refused, PlayError otherwise.
    void Open(Player::IAudioFrameSource* source, Player::IPlaybackEndListener* listener,
              const PcmFormat& format);
    Player::IAudioRenderer& Renderer() { return *renderer; }
    Player::IAudioRendererControl& Control() { return *control; }

    // Lets go of the device and waits until it is gone, which also closes
    // SDL's device, for at most `bound` from the call. True when it went;
    // false when a renderer thread still holds it (a hung sound server), and
    // the source and listener it points to must then stay alive.
    bool Release(std::chrono::milliseconds bound);

private:
    bool quietDriver;
    std::unique_ptr<Plugin> plugin;
    boost::intrusive_ptr<Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Player::IAudioRenderer> renderer;
    boost::intrusive_ptr<Player::IAudioRendererControl> control;
};

// A Release let the device go before it was gone: its threads may still be
// stuck in the sound server, and waiting for them at exit is in vain.
bool DeviceLeftBehind();

// The SDL audio driver asked for, and the one SDL took when none was.
std::string DriverName();

}  // namespace Kestro::Play
