#pragma once
// Turns decoded FFmpeg frames into interleaved samples of the output format:
// a plain copy when a frame already is in it, else FFmpeg's resampler
// (sample format, planar to packed, the downmix of more than 8 channels).
// Frames whose channels the output layout holds, and more besides, keep
// their samples as they are, placed among the output's channels, the
// others silent. One thread at a time.
#include <cstdint>
#include <vector>

#include "decode/ChannelPlacement.h"
#include "decode/FFmpegPtr.h"
#include "decode/PcmFrame.h"

namespace Kestro::Play {

class SampleConverter {
public:
    // `format`: what comes out; `outputMask`: its channel positions (0 when
    // the input's have none).
    SampleConverter(const PcmFormat& format, uint64_t outputMask) : format(format), outputMask(outputMask) {}

    // Appends `frame`'s samples to `out`. Throws PlayError when FFmpeg
    // cannot convert them.
    void Convert(const AVFrame& frame, std::vector<uint8_t>& out);
    // Appends what the resampler still holds (only a rate change leaves
    // any); true if it appended something.
    bool Drain(std::vector<uint8_t>& out);
    // Forgets what it holds: the next frame comes from elsewhere (a seek).
    void Reset();

private:
    void SetUpFor(const AVFrame& frame);
    void Run(const uint8_t** input, int inputSamples, std::vector<uint8_t>& out);
    // `staged` placed into `out` (nothing without a placement).
    void Place(std::vector<uint8_t>& out);

    const PcmFormat format;
    const uint64_t outputMask;
    PcmFormat stage;              // what the resampler or the copy gives: the input's channels when placed
    ChannelPlacement placement;   // empty: the stage is the output
    std::vector<uint8_t> staged;  // the stage's samples before placing
    ResamplerPtr resampler;
    bool direct = false;  // frames arrive in the output format
    bool drained = false;
    // The input the resampler is set up for (format -1: none yet).
    int inFormat = -1;
    int inRate = 0;
    int inChannels = 0;
};

}  // namespace Kestro::Play
