/*
 * Converts decoded frames to one fixed output format, setting itself up again whenever a frame's
 * format, rate or channel count differs from the last. SetUpFor chooses between a plain copy and
 * the resampler, and whether channels must be placed afterwards. Samples then go straight to the
 * caller's vector or, with a placement, through `staged`, which Place spreads into the output and
 * empties. At the end of the input, Drain fetches what the resampler still holds; Reset drops it
 * instead.
 */
#include "decode/SampleConverter.h"

#include <algorithm>
#include <string>

#include "decode/Decoder.h"
#include "decode/Downmix.h"
#include "decode/OutputFormat.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Kestro::Play {
namespace {

// The input layout as FFmpeg's resampler needs it: one with positions even
// when the stream gave only a count.
AVChannelLayout InputLayout(const AVFrame& frame) {
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &frame.ch_layout);
    // The caller owns the layout and must uninit it, since a copied layout can hold allocated
    // memory.
    return layout;
}

// The layout that comes out: always the announced channels, so that a
// stream whose channels change midway is mixed to them, never handed out in
// its new count.
AVChannelLayout OutputLayout(const AVChannelLayout& in, uint32_t channels, uint64_t outputMask) {
    AVChannelLayout out{};
    // Equal counts keep the input's own positions, so nothing is remixed. For 6 channels into 2, a
    // mask with two bits set decides the positions; a mask of any other count is passed over for
    // FFmpeg's default layout.
    if (static_cast<uint32_t>(in.nb_channels) == channels)
        av_channel_layout_copy(&out, &in);
    else if (outputMask != 0 && static_cast<uint32_t>(__builtin_popcountll(outputMask)) == channels)
        av_channel_layout_from_mask(&out, outputMask);
    else
        av_channel_layout_default(&out, static_cast<int>(channels));
    return out;
}

// Our mixing matrix for fewer channels out than in, or empty when FFmpeg's
// own mixing of the two layouts is what plays.
std::vector<double> MatrixFor(const AVChannelLayout& in, const AVChannelLayout& out) {
    if (in.nb_channels <= out.nb_channels) return {};
    // Masks say which speaker each channel is only in native order; otherwise just the counts are
    // left to fold by.
    if (in.order == AV_CHANNEL_ORDER_NATIVE && out.order == AV_CHANNEL_ORDER_NATIVE)
        return DownmixMatrix(in.u.mask, out.u.mask);
    return FoldMatrix(in.nb_channels, out.nb_channels);
}

}  // namespace

void SampleConverter::SetUpFor(const AVFrame& frame) {
    inFormat = frame.format;
    inRate = frame.sample_rate;
    inChannels = frame.ch_layout.nb_channels;
    const AVSampleFormat outFormat = PackedFormatOf(format);
    AVChannelLayout inLayout = InputLayout(frame);
    // Channels that all have a place in a larger output layout keep their
    // samples: converted in their own layout, then placed.
    stage = format;
    // Cleared first, so that a placement made for the previous input cannot outlive it.
    placement = ChannelPlacement();
    // Placing needs fewer channels in than out, an output mask that matches the channel count, and
    // no input position outside that mask. Stereo (0x3) into a six-channel mask 0x3F passes: 2 < 6
    // and 0x3 & ~0x3F is 0, so the stage has 2 channels.
    if (inLayout.order == AV_CHANNEL_ORDER_NATIVE && static_cast<uint32_t>(inChannels) < format.channels &&
        __builtin_popcountll(outputMask) == static_cast<int>(format.channels) &&
        (inLayout.u.mask & ~outputMask) == 0) {
        stage.channels = static_cast<uint32_t>(inChannels);
        placement =
            ChannelPlacement(inLayout.u.mask, outputMask, format.BytesPerSample(), format.SilenceByte());
    }
    // Compared with the stage, not the final format, so a stereo frame bound for six channels can
    // still be copied and then placed.
    direct = frame.format == outFormat && static_cast<uint32_t>(inChannels) == stage.channels &&
             static_cast<uint32_t>(inRate) == format.sampleRate;
    resampler.reset();
    drained = false;
    if (direct) {
        av_channel_layout_uninit(&inLayout);
        return;
    }

    AVChannelLayout outLayout = OutputLayout(inLayout, stage.channels, outputMask);
    const std::vector<double> matrix = MatrixFor(inLayout, outLayout);
    SwrContext* made = nullptr;
    int r = swr_alloc_set_opts2(&made, &outLayout, outFormat, static_cast<int>(format.sampleRate), &inLayout,
                                static_cast<AVSampleFormat>(frame.format), inRate, 0, nullptr);
    resampler.reset(made);
    // The matrix has to be set before swr_init; inChannels is its stride, one row per output
    // channel.
    if (r >= 0 && !matrix.empty()) r = swr_set_matrix(resampler.get(), matrix.data(), inChannels);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(resampler.get()) < 0) {
        resampler.reset();
        // No real format is -1, so the next Convert tries the setup again instead of running
        // without a resampler.
        inFormat = -1;
        throw PlayError("cannot convert the audio to " + std::to_string(format.channels) + " channels");
    }
}

void SampleConverter::Convert(const AVFrame& frame, std::vector<uint8_t>& out) {
    if (frame.format != inFormat || frame.sample_rate != inRate || frame.ch_layout.nb_channels != inChannels)
        SetUpFor(frame);
    std::vector<uint8_t>& into = placement.Empty() ? out : staged;
    if (direct) {
        // outFormat is packed, so on this path data[0] holds all channels interleaved.
        const size_t bytes = static_cast<size_t>(frame.nb_samples) * stage.BlockAlign();
        into.insert(into.end(), frame.data[0], frame.data[0] + bytes);
    } else {
        // extended_data, because planar audio with more than 8 channels does not fit in data.
        Run(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples, into);
    }
    Place(out);
}

void SampleConverter::Place(std::vector<uint8_t>& out) {
    if (placement.Empty()) return;
    placement.Spread(staged, out);
    staged.clear();
}

void SampleConverter::Run(const uint8_t** input, int inputSamples, std::vector<uint8_t>& out) {
    // An upper bound, so the vector is grown to it and then cut to what was made. With 4-byte
    // blocks, 400 bytes already there, capacity 1056 and 1040 made, it grows to 4624 bytes and
    // ends at 4560.
    const int capacity = swr_get_out_samples(resampler.get(), inputSamples);
    if (capacity <= 0) return;
    const size_t block = stage.BlockAlign();
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(capacity) * block);
    // Taken after the resize, which may move the storage.
    uint8_t* target = out.data() + start;
    const int made = swr_convert(resampler.get(), &target, capacity, input, inputSamples);
    out.resize(start + static_cast<size_t>(std::max(made, 0)) * block);
}

bool SampleConverter::Drain(std::vector<uint8_t>& out) {
    // A direct copy holds nothing back, and a resampler is flushed only once.
    if (!resampler || drained) return false;
    drained = true;
    const size_t before = out.size();
    // Null input tells the resampler to flush its delayed samples.
    Run(nullptr, 0, placement.Empty() ? out : staged);
    Place(out);
    return out.size() > before;
}

void SampleConverter::Reset() {
    resampler.reset();
    // Forces SetUpFor on the next frame, even one of the same format, which builds a new resampler
    // if needed and clears `drained`.
    inFormat = -1;
}

}  // namespace Kestro::Play
