/*
 * Mixes a copy of each frame's bytes at the playing volume and records alternating runs of silent
 * and audible sample frames. Silence is judged on the mixed result, so quiet samples that the
 * volume scales down to nothing count as silent too.
 */
#include "DeviceSilence.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "OutputFormat.h"
#include "Player/Renderers/AudioRendererSDL/MixVolume.h"

namespace Kestro::Play {
DeviceSilence::DeviceSilence(const PcmFormat& f, int volume)
    : format(f), sdlFormat(SdlFormatOf(f.sampleType)), mixVolume(Player::MixVolumeFor(volume)) {}

void DeviceSilence::Annotate(PcmFrame& frame) const {
    const std::vector<uint8_t>& bytes = frame.Bytes();
    const size_t block = format.BlockAlign();
    const uint8_t silence = format.SilenceByte();
    std::vector<uint8_t> mixed(bytes.size(), silence);
    if (!bytes.empty())
        SDL_MixAudioFormat(mixed.data(), bytes.data(), sdlFormat, static_cast<Uint32>(bytes.size()),
                           mixVolume);
    std::vector<SilenceRun>& runs = frame.Runs();
    runs.clear();
    for (size_t at = 0; at + block <= mixed.size(); at += block) {
        const bool silent =
            std::all_of(mixed.begin() + static_cast<long>(at), mixed.begin() + static_cast<long>(at + block),
                        [silence](uint8_t b) { return b == silence; });
        // Neighbours of one kind share a run: silent, silent, audible gives {true, 2}, {false, 1}.
        if (!runs.empty() && runs.back().silent == silent)
            ++runs.back().frames;
        else
            runs.push_back(SilenceRun{silent, 1});
    }
}

}  // namespace Kestro::Play
