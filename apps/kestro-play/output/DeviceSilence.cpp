#include "output/DeviceSilence.h"

#include <SDL.h>

#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/MixVolume.h"
#include "decode/OutputFormat.h"
#include "decode/SilentFrames.h"

namespace Kestro::Play {
DeviceSilence::DeviceSilence(const PcmFormat& f, int volume)
    : format(f), sdlFormat(SdlFormatOf(f.sampleType)), mixVolume(Player::MixVolumeFor(volume)) {}

void DeviceSilence::Annotate(PcmFrame& frame) const {
    const std::vector<uint8_t>& bytes = frame.Bytes();
    const size_t block = format.BlockAlign();
    const uint8_t silence = format.SilenceByte();
    const bool isFloat = format.sampleType == Player::kSampleTypeF32;
    // At full volume the device's mix onto silence gives the samples back
    // (floats but for the sign of zero: see bench/MixCheck.cpp); below it,
    // the frame is mixed as the device mixes it, into storage kept per thread.
    const uint8_t* judged = bytes.data();
    if (mixVolume != Player::kMaxMixVolume && !bytes.empty()) {
        thread_local std::vector<uint8_t> mixed;
        mixed.assign(bytes.size(), silence);
        SDL_MixAudioFormat(mixed.data(), bytes.data(), sdlFormat, static_cast<Uint32>(bytes.size()),
                           mixVolume);
        judged = mixed.data();
    }
    // Integers are silent as the silence byte, floats as zeros of either
    // sign (the mix onto silence adds +0.0); a mixed frame is as it came out.
    const SilentFrames silent(block, silence, isFloat && judged == bytes.data());
    std::vector<SilenceRun>& runs = frame.Runs();
    runs.clear();
    const size_t frames = block != 0 ? bytes.size() / block : 0;
    for (size_t at = 0; at < frames;) {
        const size_t sound = silent.LeadingSound(judged + at * block, frames - at);
        if (sound > 0) runs.push_back(SilenceRun{false, sound});
        at += sound;
        const size_t quiet = silent.LeadingSilent(judged + at * block, frames - at);
        if (quiet > 0) runs.push_back(SilenceRun{true, quiet});
        at += quiet;
    }
}

}  // namespace Kestro::Play
