#include "Decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace Kestro::Play {
namespace {

// Errors in a row after which a stream counts as undecodable from there on.
constexpr int kMaxErrorsInRow = 500;
// Exact seeks up to this far into a lossless stream decode from the start.
constexpr int64_t kCountFromStartSeconds = 30;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Sets the output to samples of `type`, `bits` wide, made as `fmt`.
bool UseOutput(PcmFormat& out, AVSampleFormat& packed, uint32_t type, uint32_t bits, AVSampleFormat fmt) {
    out.sampleType = type;
    out.bitsPerSample = bits;
    packed = fmt;
    return true;
}

// The nearest of the four formats the library plays, as the packed FFmpeg
// format the output is made in.
bool OutputFormatOf(int sourceFormat, PcmFormat& out, AVSampleFormat& packed) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sourceFormat))) {
        case AV_SAMPLE_FMT_U8:
            return UseOutput(out, packed, Player::kSampleTypeU8, 8, AV_SAMPLE_FMT_U8);
        case AV_SAMPLE_FMT_S16:
            return UseOutput(out, packed, Player::kSampleTypeS16, 16, AV_SAMPLE_FMT_S16);
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
            return UseOutput(out, packed, Player::kSampleTypeS32, 32, AV_SAMPLE_FMT_S32);
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return UseOutput(out, packed, Player::kSampleTypeF32, 32, AV_SAMPLE_FMT_FLT);
        default:
            return false;
    }
}

AVSampleFormat PackedOutput(const PcmFormat& f) {
    switch (f.sampleType) {
        case Player::kSampleTypeU8:
            return AV_SAMPLE_FMT_U8;
        case Player::kSampleTypeS16:
            return AV_SAMPLE_FMT_S16;
        case Player::kSampleTypeS32:
            return AV_SAMPLE_FMT_S32;
        default:
            return AV_SAMPLE_FMT_FLT;
    }
}

constexpr uint32_t kMaxChannels = 8;  // the most the library plays

// Output o of `outputs` takes the mean of inputs o, o + outputs, o + 2 x
// outputs, ...: row o, column i, `inputs` columns per row.
std::vector<double> FoldMatrix(int inputs, uint32_t outputs) {
    std::vector<double> matrix(outputs * static_cast<size_t>(inputs), 0.0);
    for (uint32_t o = 0; o < outputs; ++o) {
        int taken = 0;
        for (int i = static_cast<int>(o); i < inputs; i += static_cast<int>(outputs)) ++taken;
        for (int i = static_cast<int>(o); i < inputs; i += static_cast<int>(outputs))
            matrix[o * static_cast<size_t>(inputs) + static_cast<size_t>(i)] = 1.0 / taken;
    }
    return matrix;
}

}  // namespace

Decoder::Decoder(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes)
    : filePath(path), memory(bytes ? std::make_unique<MemoryInput>(std::move(bytes)) : nullptr) {
    // From here on a throw frees what has been made so far.
    struct Undo {
        Decoder* d;
        bool armed = true;
        ~Undo() {
            if (armed) d->FreeAll();
        }
    } undo{this};
    OpenFile();
    AVStream* stream = formatContext->streams[streamIndex];

    if (!DecodeFrame())
        throw PlayError("cannot decode the audio of " + path + " (" + codecName +
                        "): no sample could be decoded");

    AVSampleFormat packed = AV_SAMPLE_FMT_NONE;
    if (!OutputFormatOf(frame->format, format, packed)) {
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
        throw PlayError("cannot play " + path + ": unsupported sample format " + (name ? name : "unknown"));
    }
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->sample_rate <= 0)
        throw PlayError("cannot play " + path + ": its audio has no channels or no sample rate");
    sourceChannels = static_cast<uint32_t>(channels);
    format.channels = std::min<uint32_t>(sourceChannels, kMaxChannels);
    format.sampleRate = static_cast<uint32_t>(frame->sample_rate);
    const char* sourceName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    sourceSampleFormat = sourceName ? sourceName : "?";
    if (sourceChannels > kMaxChannels) {
        channelMask = AV_CH_LAYOUT_7POINT1;
    } else if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE &&
               av_popcount64(frame->ch_layout.u.mask) == channels) {
        channelMask = frame->ch_layout.u.mask;
    }

    if (const AVDictionaryEntry* t = av_dict_get(formatContext->metadata, "title", nullptr, 0))
        title = t->value;
    else if (const AVDictionaryEntry* s = av_dict_get(stream->metadata, "title", nullptr, 0))
        title = s->value;

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        durationSamples =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, frame->sample_rate});
    } else if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0) {
        durationSamples = av_rescale_q(formatContext->duration, AVRational{1, AV_TIME_BASE},
                                       AVRational{1, frame->sample_rate});
    }

    // Time is counted from the first decoded sample, as a full decode counts it.
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    originKnown = pts != AV_NOPTS_VALUE;
    originPts = originKnown ? pts : 0;

    held.clear();
    Convert(held);
    heldFirst = 0;
    heldValid = true;
    nextSample = 0;
    undo.armed = false;
}

void Decoder::OpenFile() {
    const std::string& path = filePath;
    av_log_set_level(AV_LOG_QUIET);
    if (memory) {
        formatContext = avformat_alloc_context();
        if (formatContext == nullptr) throw std::bad_alloc();
        formatContext->pb = memory->Context();
        formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw PlayError("cannot open " + path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw PlayError("cannot play " + path + ": it is a directory");
        if (::access(path.c_str(), R_OK) != 0)
            throw PlayError("cannot read " + path + ": " + std::strerror(errno));
    }
    int r = avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        formatContext = nullptr;
        if (r == AVERROR_INVALIDDATA)
            throw PlayError("cannot play " + path + ": not a media file FFmpeg can read");
        throw PlayError("cannot open " + path + ": " + AvError(r));
    }
    r = avformat_find_stream_info(formatContext, nullptr);
    if (r < 0) throw PlayError("cannot play " + path + ": cannot read its streams (" + AvError(r) + ")");

    const AVCodec* codec = nullptr;
    r = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r == AVERROR_STREAM_NOT_FOUND) throw PlayError("cannot play " + path + ": it has no audio stream");
    if (r < 0 || codec == nullptr) {
        // The stream exists, but this FFmpeg has no decoder for it.
        const int any = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        std::string name = "unknown";
        if (any >= 0) name = avcodec_get_name(formatContext->streams[any]->codecpar->codec_id);
        throw PlayError("cannot play " + path + ": no decoder for its audio (codec " + name + ")");
    }
    streamIndex = r;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) formatContext->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = formatContext->streams[streamIndex];
    codecName = codec->name;
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id))
        lossy = (desc->props & AV_CODEC_PROP_LOSSY) != 0;

    codecContext = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (codecContext == nullptr || frame == nullptr || packet == nullptr) throw std::bad_alloc();
    r = avcodec_parameters_to_context(codecContext, stream->codecpar);
    if (r >= 0) {
        codecContext->pkt_timebase = stream->time_base;
        r = avcodec_open2(codecContext, codec, nullptr);
    }
    if (r < 0) throw PlayError("cannot decode the audio of " + path + " (" + codecName + "): " + AvError(r));
    flushSent = false;
    swrInFormat = -1;
}

Decoder::~Decoder() { FreeAll(); }

void Decoder::FreeAll() {
    swr_free(&resampler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codecContext);
    if (formatContext != nullptr) avformat_close_input(&formatContext);
    resampler = nullptr;
    packet = nullptr;
    frame = nullptr;
    codecContext = nullptr;
    formatContext = nullptr;
}

bool Decoder::DecodeFrame() {
    int errorsInRow = 0;
    for (;;) {
        int r = avcodec_receive_frame(codecContext, frame);
        if (r == 0) {
            if (frame->nb_samples <= 0) continue;
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            // A damaged packet: skip it, as the ffmpeg tool does, unless
            // nothing but damage follows.
            if (++errorsInRow > kMaxErrorsInRow) return false;
            continue;
        }
        if (flushSent) return false;
        r = av_read_frame(formatContext, packet);
        if (r < 0) {
            // The end of the file, or a read error, ends the stream: drain the codec.
            avcodec_send_packet(codecContext, nullptr);
            flushSent = true;
            continue;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        r = avcodec_send_packet(codecContext, packet);
        av_packet_unref(packet);
        if (r < 0 && r != AVERROR(EAGAIN) && ++errorsInRow > kMaxErrorsInRow) return false;
    }
}

void Decoder::Convert(std::vector<uint8_t>& out) {
    const size_t block = format.BlockAlign();
    const bool sameInput = frame->format == swrInFormat && frame->sample_rate == swrInRate &&
                           frame->ch_layout.nb_channels == swrInChannels;
    if (!sameInput) {
        swrInFormat = frame->format;
        swrInRate = frame->sample_rate;
        swrInChannels = frame->ch_layout.nb_channels;
        const AVSampleFormat outFormat = PackedOutput(format);
        direct = frame->format == outFormat && static_cast<uint32_t>(swrInChannels) == format.channels &&
                 static_cast<uint32_t>(swrInRate) == format.sampleRate;
        swr_free(&resampler);
        resamplerDrained = false;
        if (!direct) {
            AVChannelLayout inLayout{};
            AVChannelLayout outLayout{};
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&inLayout, swrInChannels);
            else
                av_channel_layout_copy(&inLayout, &frame->ch_layout);
            // Always the announced channels: a stream whose channels change
            // midway is mixed to them, never handed out in its new count.
            if (static_cast<uint32_t>(swrInChannels) == format.channels)
                av_channel_layout_copy(&outLayout, &inLayout);
            else if (format.channels == kMaxChannels)
                av_channel_layout_from_mask(&outLayout, AV_CH_LAYOUT_7POINT1);
            else
                av_channel_layout_default(&outLayout, static_cast<int>(format.channels));
            const bool downmix = static_cast<uint32_t>(swrInChannels) > kMaxChannels;
            int r = swr_alloc_set_opts2(&resampler, &outLayout, outFormat,
                                        static_cast<int>(format.sampleRate), &inLayout,
                                        static_cast<AVSampleFormat>(frame->format), swrInRate, 0, nullptr);
            // Channels without known positions cannot be rematrixed by
            // position: fold them onto the 8 outputs in turn, each output
            // the mean of the channels it takes.
            if (r >= 0 && downmix && inLayout.order != AV_CHANNEL_ORDER_NATIVE)
                r = swr_set_matrix(resampler, FoldMatrix(swrInChannels, format.channels).data(),
                                   swrInChannels);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_uninit(&outLayout);
            if (r < 0 || swr_init(resampler) < 0) {
                swr_free(&resampler);
                throw PlayError("cannot convert the audio to " + std::to_string(format.channels) +
                                " channels");
            }
        }
    }
    if (direct) {
        const size_t bytes = static_cast<size_t>(frame->nb_samples) * block;
        out.insert(out.end(), frame->data[0], frame->data[0] + bytes);
        return;
    }
    const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
    if (capacity <= 0) return;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(capacity) * block);
    uint8_t* target = out.data() + start;
    const int made = swr_convert(resampler, &target, capacity,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    out.resize(start + static_cast<size_t>(std::max(made, 0)) * block);
}

int64_t Decoder::FrameStartSample() const {
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || !originKnown) return -1;
    const AVStream* stream = formatContext->streams[streamIndex];
    return av_rescale_q(pts - originPts, stream->time_base,
                        AVRational{1, static_cast<int>(format.sampleRate)});
}

bool Decoder::Next(std::vector<uint8_t>& out, int64_t& firstSample) {
    const size_t block = format.BlockAlign();
    if (heldValid) {
        heldValid = false;
        out.insert(out.end(), held.begin(), held.end());
        firstSample = heldFirst;
        nextSample = heldFirst + static_cast<int64_t>(held.size() / block);
        held.clear();
        if (!out.empty()) return true;
    }
    for (;;) {
        const size_t before = out.size();
        if (!DecodeFrame()) {
            DrainResampler(out);
            if (out.size() == before) return false;
            firstSample = nextSample;
            nextSample += static_cast<int64_t>((out.size() - before) / block);
            return true;
        }
        Convert(out);
        if (out.size() == before) continue;
        firstSample = nextSample;
        nextSample += static_cast<int64_t>((out.size() - before) / block);
        return true;
    }
}

bool Decoder::SeekContainer(int64_t sample) {
    const AVStream* stream = formatContext->streams[streamIndex];
    int r;
    if (sample <= 0) {
        const int64_t ts =
            originKnown ? originPts : (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
        r = avformat_seek_file(formatContext, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0) r = av_seek_frame(formatContext, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(formatContext, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    } else {
        const int64_t ts =
            originPts +
            av_rescale_q(sample, AVRational{1, static_cast<int>(format.sampleRate)}, stream->time_base);
        r = avformat_seek_file(formatContext, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0) r = av_seek_frame(formatContext, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) return false;
    avcodec_flush_buffers(codecContext);
    flushSent = false;
    heldValid = false;
    held.clear();
    if (resampler != nullptr) {
        // Forget what the converter held from before the jump.
        swr_free(&resampler);
        swrInFormat = -1;
    }
    return true;
}

void Decoder::DrainResampler(std::vector<uint8_t>& out) {
    // What the converter still holds (only a rate change leaves any).
    if (resampler == nullptr || resamplerDrained) return;
    resamplerDrained = true;
    const int capacity = swr_get_out_samples(resampler, 0);
    if (capacity <= 0) return;
    const size_t block = format.BlockAlign();
    const size_t before = out.size();
    out.resize(before + static_cast<size_t>(capacity) * block);
    uint8_t* target = out.data() + before;
    const int made = swr_convert(resampler, &target, capacity, nullptr, 0);
    out.resize(before + static_cast<size_t>(std::max(made, 0)) * block);
}

bool Decoder::HoldFromTarget(int64_t target, int64_t& at) {
    std::vector<uint8_t> bytes;
    Convert(bytes);
    return HoldBytesFromTarget(bytes, target, at);
}

bool Decoder::HoldBytesFromTarget(const std::vector<uint8_t>& bytes, int64_t target, int64_t& at) {
    const size_t block = format.BlockAlign();
    const int64_t count = static_cast<int64_t>(bytes.size() / block);
    if (at + count <= target) {
        at += count;
        return false;
    }
    const int64_t skip = std::max<int64_t>(target - at, 0);
    held.assign(bytes.begin() + skip * static_cast<int64_t>(block), bytes.end());
    heldFirst = at + skip;
    heldValid = true;
    nextSample = heldFirst;
    return true;
}

bool Decoder::DecodeFromStartTo(int64_t target) {
    // A fresh open decodes exactly as the first one did, priming and
    // skipped samples included, so counting samples from 0 is exact.
    FreeAll();
    OpenFile();
    heldValid = false;
    held.clear();
    int64_t at = 0;
    while (DecodeFrame()) {
        if (HoldFromTarget(target, at)) return true;
    }
    // The target may lie in what the converter gives out only at the end.
    std::vector<uint8_t> tail;
    DrainResampler(tail);
    if (HoldBytesFromTarget(tail, target, at)) return true;
    nextSample = at;
    return true;
}

void Decoder::SeekToSample(int64_t target, bool exact) {
    target = std::max<int64_t>(target, 0);
    // Lossy streams carry timestamps that a container seek does not always
    // keep sample-true (priming, skipped samples, page granules); an exact
    // position there, or a short way in, is found by counting from the start.
    if (exact && (lossy || target <= int64_t{format.sampleRate} * kCountFromStartSeconds)) {
        DecodeFromStartTo(target);
        return;
    }
    // Lossy codecs need a run-in before their output settles.
    const int64_t preroll = lossy ? format.sampleRate / 2 : 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        int64_t from = attempt < 3 ? target - preroll - attempt * 2 * int64_t{format.sampleRate} : 0;
        from = std::max<int64_t>(from, 0);
        if (!SeekContainer(from)) {
            if (from == 0) break;
            attempt = 2;  // the next try goes from the start
            continue;
        }
        if (!DecodeFrame()) {
            // Nothing after this point: the stream ends here.
            heldValid = false;
            nextSample = target;
            return;
        }
        int64_t at = FrameStartSample();
        if (at < 0) {
            // No timestamps: only a decode from the start can count samples.
            if (from != 0) {
                attempt = 2;
                continue;
            }
            at = 0;
        }
        if (at > target && from > 0) continue;  // landed past the target: go back further
        // Decode and drop everything before the target sample.
        for (;;) {
            if (HoldFromTarget(target, at)) return;
            if (!DecodeFrame()) {
                heldValid = false;
                nextSample = at;
                return;
            }
        }
    }
    // Not even the start could be reached: carry on from where decoding stands.
}

}  // namespace Kestro::Play
