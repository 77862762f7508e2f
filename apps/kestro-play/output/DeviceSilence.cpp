#include "output/DeviceSilence.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/MixVolume.h"
#include "decode/OutputFormat.h"

namespace Kestro::Play {
DeviceSilence::DeviceSilence(const PcmFormat& f, int volume)
    : format(f), sdlFormat(SdlFormatOf(f.sampleType)), mixVolume(Player::MixVolumeFor(volume)) {}

namespace {

// Whether the sample frame at `at` plays as silence, the device's mix being
// the samples themselves: integers are silent as the silence byte, floats
// as zeros of either sign (the mix onto silence adds +0.0).
bool SilentAsIs(const uint8_t* at, size_t block, uint8_t silence, bool isFloat) {
    if (!isFloat) return at[0] == silence && std::memcmp(at, at + 1, block - 1) == 0;
    for (size_t i = 0; i < block; i += 4) {
        uint32_t bits = 0;
        std::memcpy(&bits, at + i, 4);
        if ((bits & 0x7FFFFFFFu) != 0) return false;
    }
    return true;
}

}  // namespace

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
    std::vector<SilenceRun>& runs = frame.Runs();
    runs.clear();
    for (size_t at = 0; at + block <= bytes.size(); at += block) {
        const bool silent = SilentAsIs(judged + at, block, silence, isFloat && judged == bytes.data());
        if (!runs.empty() && runs.back().silent == silent)
            ++runs.back().frames;
        else
            runs.push_back(SilenceRun{silent, 1});
    }
}

}  // namespace Kestro::Play
