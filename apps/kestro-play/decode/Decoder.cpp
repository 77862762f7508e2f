#include "decode/Decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/Downmix.h"
#include "decode/OggChain.h"
#include "decode/OutputFormat.h"
#include "playlist/Url.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace Kestro::Play {
namespace {

// Errors in a row after which a stream counts as undecodable from there on.
constexpr int kMaxErrorsInRow = 500;
// Seeks to a sample up to this far in decode from the start (lossless
// decoding is cheap enough for longer), so that a lossy codec's output is
// the full decode's bit for bit; deeper ones seek in the container and
// decode on, which the formats tried also keep sample-true.
constexpr int64_t kCountFromStartLossless = 30;
constexpr int64_t kCountFromStartLossy = 10;
constexpr int kStdinBufferBytes = 1 << 16;
// Demuxers that cut raw samples into packets of a fixed size (WAV's 4 KiB
// are 0.7 ms at 8 channels of 32 bits at 192 kHz) cut about this many
// seconds instead, within the limits they take.
constexpr double kPacketSeconds = 0.02;
constexpr int64_t kLeastPacketBytes = 1024;
constexpr int64_t kMostPacketBytes = 1 << 22;
// A network input that sends nothing for this long has failed (FFmpeg's
// own default is to wait for ever).
constexpr const char* kNetworkTimeoutMicros = "10000000";
// A flat-out render decodes files at least this long on the codec's frame
// threads: starting and ending them costs some 6 ms a file, a few seconds
// of decoding on one thread.
constexpr double kFrameThreadsFromSeconds = 30;

// The length the container gives, in seconds; 0 when unknown.
double SecondsLong(const AVFormatContext& format, const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    return 0;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int ReadStdin(void*, uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SeekStdin(void*, int64_t offset, int whence) {
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(STDIN_FILENO, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    const off_t at = ::lseek(STDIN_FILENO, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Standard input as FFmpeg input; seekable when it is a regular file.
IoContextPtr StdinInput() {
    struct stat st {};
    const bool regular = ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kStdinBufferBytes));
    if (buffer == nullptr) throw std::bad_alloc();
    IoContextPtr io(avio_alloc_context(buffer, kStdinBufferBytes, 0, nullptr, ReadStdin, nullptr,
                                       regular ? SeekStdin : nullptr));
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return io;
}

// Errors of the system rather than of the file's contents.
bool IsSystemError(int code) {
    for (int e : {EACCES, ENOENT, EIO, EISDIR, ENOMEM, EMFILE, ENFILE, EPERM})
        if (code == AVERROR(e)) return true;
    return false;
}

std::string Tag(const AVFormatContext& c, const AVStream& s, const char* key) {
    if (const AVDictionaryEntry* t = av_dict_get(c.metadata, key, nullptr, 0)) return t->value;
    if (const AVDictionaryEntry* t = av_dict_get(s.metadata, key, nullptr, 0)) return t->value;
    return "";
}

}  // namespace

Decoder::Decoder(const std::string& p, std::shared_ptr<const std::vector<uint8_t>> bytes, bool fast)
    : path(p), memory(bytes ? std::make_unique<MemoryInput>(std::move(bytes)) : nullptr), flatOut(fast) {
    info.name = p;
    if (!memory && p == "-") {
        if (::isatty(STDIN_FILENO))
            throw PlayError("cannot play standard input: it is a terminal (pipe a file into it)");
        stdinIo = StdinInput();
        io = stdinIo.get();
    }
    Open();
}

std::string Decoder::What() const { return !memory && info.name == "-" ? "standard input" : info.name; }

bool Decoder::Seekable() const {
    // A later part's timestamps count from the chain's start: it only goes on.
    // A later part seeks once it is open as a file of its own (ReopenPart).
    return (part == 0 || part < links.size()) && formatContext && formatContext->pb != nullptr &&
           (formatContext->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

void Decoder::Open() {
    OpenInput();
    OpenCodec();
    ReadFirstFrame();
    ReadTags();
}

int Decoder::Interrupted(void* decoder) { return static_cast<Decoder*>(decoder)->cancelled ? 1 : 0; }

void Decoder::OpenInput() {
    if (memory) io = memory->Context();  // from the first byte, each time
    const bool url = io == nullptr && IsUrl(path);
    if (io == nullptr && !url && partInput.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw PlayError("cannot open " + path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw PlayError("cannot play " + path + ": it is a directory");
        if (::access(path.c_str(), R_OK) != 0)
            throw PlayError("cannot read " + path + ": " + std::strerror(errno));
    }
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) throw std::bad_alloc();
    if (io != nullptr) {
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // Cancel() ends a network read that waits.
    raw->interrupt_callback = AVIOInterruptCB{&Decoder::Interrupted, this};
    AVDictionary* options = nullptr;
    if (url) av_dict_set(&options, "rw_timeout", kNetworkTimeoutMicros, 0);
    // On failure FFmpeg frees the context and clears the pointer.
    const std::string& name = partInput.empty() ? path : partInput;
    int r = avformat_open_input(&raw, io != nullptr ? "" : name.c_str(), nullptr, &options);
    av_dict_free(&options);
    formatContext.reset(raw);
    // A URL that does not open says why (refused, not found, no such protocol, ...).
    if (r < 0 && (IsSystemError(r) || (url && r != AVERROR_INVALIDDATA)))
        throw PlayError("cannot open " + What() + ": " + AvError(r));
    if (r >= 0) r = avformat_find_stream_info(formatContext.get(), nullptr);
    if (r < 0) throw PlayError("cannot play " + What() + ": not a media file FFmpeg can read");
}

void Decoder::OpenCodec() {
    const AVCodec* codec = nullptr;
    const int r = av_find_best_stream(formatContext.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r == AVERROR_STREAM_NOT_FOUND) throw PlayError("cannot play " + What() + ": it has no audio stream");
    if (r < 0 || codec == nullptr) {
        // The stream exists, but this FFmpeg has no decoder for it.
        const int any = av_find_best_stream(formatContext.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const std::string name =
            any >= 0 ? avcodec_get_name(formatContext->streams[any]->codecpar->codec_id) : "unknown";
        throw PlayError("cannot play " + What() + ": no decoder for its audio (codec " + name + ")");
    }
    streamIndex = r;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) formatContext->streams[i]->discard = AVDISCARD_ALL;
    const AVStream* stream = formatContext->streams[streamIndex];
    SetPacketSize(*stream->codecpar);
    info.codecName = codec->name;
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id))
        lossy = (desc->props & AV_CODEC_PROP_LOSSY) != 0;

    codecContext.reset(avcodec_alloc_context3(codec));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!codecContext || !frame || !packet) throw std::bad_alloc();
    int opened = avcodec_parameters_to_context(codecContext.get(), stream->codecpar);
    if (opened >= 0) {
        codecContext->pkt_timebase = stream->time_base;
        if (flatOut && SecondsLong(*formatContext, *stream) >= kFrameThreadsFromSeconds) {
            // As many threads as cores (FFmpeg's choice); a codec without
            // frame threads decodes on this one as before.
            codecContext->thread_count = 0;
            codecContext->thread_type = FF_THREAD_FRAME;
        }
        opened = avcodec_open2(codecContext.get(), codec, nullptr);
    }
    if (opened < 0)
        throw PlayError("cannot decode the audio of " + What() + " (" + info.codecName +
                        "): " + AvError(opened));
    flushSent = false;
}

void Decoder::ReadFirstFrame() {
    if (!DecodeFrame())
        throw PlayError("cannot decode the audio of " + What() + " (" + info.codecName +
                        "): no sample could be decoded");
    TakeFormatOfFrame();
    const AVStream* stream = formatContext->streams[streamIndex];
    const AVRational perSample{1, frame->sample_rate};
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info.durationSamples = av_rescale_q(stream->duration, stream->time_base, perSample);
    else if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0)
        info.durationSamples = av_rescale_q(formatContext->duration, AVRational{1, AV_TIME_BASE}, perSample);
    // A chained Ogg file: FFmpeg's length is the whole chain's, counted at
    // the last link's rate; each link has its own.
    if (!memory && io == nullptr && !IsUrl(path) && std::strcmp(formatContext->iformat->name, "ogg") == 0) {
        links = OggLinks(path);
        if (!links.empty()) info.durationSamples = links.front().length;
    }
}

bool Decoder::ChangesFormat(const AVFrame& f) const {
    PcmFormat next;
    return f.sample_rate != static_cast<int>(info.format.sampleRate) ||
           f.ch_layout.nb_channels != static_cast<int>(info.sourceChannels) ||
           !ChooseOutputFormat(static_cast<AVSampleFormat>(f.format), next) ||
           next.sampleType != info.format.sampleType;
}

void Decoder::BeginNextPart() {
    if (!partFollows) return;
    partFollows = false;
    ++part;
    const TrackInfo before = info;
    info = TrackInfo{};
    info.name = before.name;
    info.codecName = avcodec_get_name(codecContext->codec_id);
    TakeFormatOfFrame();
    info.durationSamples = part < links.size() ? links[part].length : -1;
    info.part = static_cast<int>(part);
    partInput.clear();  // this part is in the chain as it comes
    ReadTags();
}

void Decoder::ReopenPart(size_t which, bool again) {
    // FFmpeg's subfile protocol: the file from the link's first page on,
    // which reads as an Ogg file of its own, with its own timestamps.
    partInput = "subfile,,start," + std::to_string(links[which].offset) + ",end,0,,:file:" + path;
    part = which;
    const TrackInfo kept = info;
    Reopen();
    info.channelMask = 0;
    TakeFormatOfFrame();
    if (again) {
        // The part that plays: it must go on in its format.
        if (info.format.sampleRate != kept.format.sampleRate ||
            info.format.channels != kept.format.channels || info.format.sampleType != kept.format.sampleType)
            throw PlayError("cannot seek in " + What() + ": its part reads another format alone");
        info = kept;
        return;
    }
    info.durationSamples = links[which].length;
    info.part = static_cast<int>(which);
    ReadTags();
}

void Decoder::GoToPart(int which) {
    if (which <= 0) return;
    if (static_cast<size_t>(which) >= links.size())
        throw PlayError("cannot play part " + std::to_string(which + 1) + " of " + What() + " again");
    ReopenPart(static_cast<size_t>(which), false);
}

void Decoder::TakeFormatOfFrame() {
    PcmFormat& format = info.format;
    if (!ChooseOutputFormat(static_cast<AVSampleFormat>(frame->format), format)) {
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
        throw PlayError("cannot play " + What() + ": unsupported sample format " + (name ? name : "unknown"));
    }
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->sample_rate <= 0)
        throw PlayError("cannot play " + What() + ": its audio has no channels or no sample rate");
    info.sourceChannels = static_cast<uint32_t>(channels);
    format.sampleRate = static_cast<uint32_t>(frame->sample_rate);
    const bool positioned = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE;
    if (channels > kMaxOutputChannels)
        info.channelMask = positioned ? NearestLayout(frame->ch_layout.u.mask) : AV_CH_LAYOUT_7POINT1;
    else if (positioned && av_popcount64(frame->ch_layout.u.mask) == channels)
        info.channelMask = frame->ch_layout.u.mask;
    format.channels = channels > kMaxOutputChannels ? static_cast<uint32_t>(av_popcount64(info.channelMask))
                                                    : static_cast<uint32_t>(channels);
    converter = std::make_unique<SampleConverter>(format, info.channelMask);

    // Time is counted from the first decoded sample, as a full decode counts it.
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    originKnown = pts != AV_NOPTS_VALUE;
    originPts = originKnown ? pts : 0;
    held.clear();
    converter->Convert(*frame, held);
    heldFirst = 0;
    heldValid = true;
    nextSample = 0;
}

void Decoder::PlayIn(uint64_t layout) {
    // The first frame decoded is still in `frame`: convert it again.
    info.channelMask = layout;
    info.format.channels = static_cast<uint32_t>(av_popcount64(layout));
    converter = std::make_unique<SampleConverter>(info.format, layout);
    held.clear();
    converter->Convert(*frame, held);
}

void Decoder::ReadTags() {
    const AVStream& stream = *formatContext->streams[streamIndex];
    info.title = Tag(*formatContext, stream, "title");
    info.artist = Tag(*formatContext, stream, "artist");
    if (info.artist.empty()) info.artist = Tag(*formatContext, stream, "album_artist");
    info.album = Tag(*formatContext, stream, "album");
}

void Decoder::SetPacketSize(const AVCodecParameters& stream) {
    void* demuxer = formatContext->priv_data;
    if (demuxer == nullptr || stream.block_align <= 0 || stream.sample_rate <= 0 ||
        av_opt_find(demuxer, "max_size", nullptr, 0, 0) == nullptr)
        return;
    const auto bytes = static_cast<int64_t>(kPacketSeconds * stream.sample_rate) * stream.block_align;
    av_opt_set_int(demuxer, "max_size", std::clamp(bytes, kLeastPacketBytes, kMostPacketBytes), 0);
}

bool Decoder::DecodeFrame() {
    int errorsInRow = 0;
    for (;;) {
        const int r = avcodec_receive_frame(codecContext.get(), frame.get());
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
        if (!ReadPacket() && ++errorsInRow > kMaxErrorsInRow) return false;
    }
}

bool Decoder::ReadPacket() {
    const int r = av_read_frame(formatContext.get(), packet.get());
    if (r < 0) {
        // A read that failed (a connection broken off, a timeout, a disk
        // error) is no end of the file: the user hears of it.
        const int failure = formatContext->pb != nullptr ? formatContext->pb->error : 0;
        if (failure < 0 && failure != AVERROR_EOF && failure != AVERROR_EXIT)
            throw PlayError("cannot read " + What() + " to its end: " + AvError(failure));
        // The end of the file, or damage past which nothing reads, ends the
        // stream: drain the codec.
        avcodec_send_packet(codecContext.get(), nullptr);
        flushSent = true;
        return true;
    }
    if (packet->stream_index != streamIndex) {
        av_packet_unref(packet.get());
        return true;
    }
    ++packetsRead;
    const int sent = avcodec_send_packet(codecContext.get(), packet.get());
    av_packet_unref(packet.get());
    return sent >= 0 || sent == AVERROR(EAGAIN);
}

bool Decoder::Next(std::vector<uint8_t>& out, int64_t& firstSample) {
    if (endSample >= 0 && nextSample >= endSample) return false;
    const size_t before = out.size();
    if (!NextRun(out, firstSample)) return false;
    if (endSample >= 0 && nextSample > endSample) {
        const size_t keep = static_cast<size_t>(endSample - firstSample) * info.format.BlockAlign();
        out.resize(before + keep);
        nextSample = endSample;
        if (keep == 0) return false;
    }
    return true;
}

bool Decoder::NextRun(std::vector<uint8_t>& out, int64_t& firstSample) {
    if (partFollows) return false;
    const size_t block = info.format.BlockAlign();
    const size_t before = out.size();
    if (heldValid) {
        heldValid = false;
        out.insert(out.end(), held.begin(), held.end());
        held.clear();
        if (out.size() > before) {
            firstSample = heldFirst;
            nextSample = heldFirst + static_cast<int64_t>((out.size() - before) / block);
            return true;
        }
        nextSample = heldFirst;
    }
    for (;;) {
        bool decoded = DecodeFrame();
        if (decoded && ChangesFormat(*frame)) {
            // The frame is the next part's first: this part ends before it.
            partFollows = true;
            decoded = false;
        }
        if (decoded)
            converter->Convert(*frame, out);
        else if (!converter->Drain(out))
            return false;
        if (out.size() == before) continue;
        firstSample = nextSample;
        nextSample += static_cast<int64_t>((out.size() - before) / block);
        return true;
    }
}

int64_t Decoder::FrameStartSample() const {
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || !originKnown) return -1;
    const AVStream* stream = formatContext->streams[streamIndex];
    return av_rescale_q(pts - originPts, stream->time_base,
                        AVRational{1, static_cast<int>(info.format.sampleRate)});
}

bool Decoder::SeekContainer(int64_t sample) {
    const AVStream* stream = formatContext->streams[streamIndex];
    AVFormatContext* c = formatContext.get();
    int r;
    if (sample <= 0) {
        const int64_t ts =
            originKnown ? originPts : (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
        r = avformat_seek_file(c, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0) r = av_seek_frame(c, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(c, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    } else {
        const int64_t ts =
            originPts +
            av_rescale_q(sample, AVRational{1, static_cast<int>(info.format.sampleRate)}, stream->time_base);
        r = avformat_seek_file(c, streamIndex, INT64_MIN, ts, ts, 0);
        if (r < 0) r = av_seek_frame(c, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) return false;
    avcodec_flush_buffers(codecContext.get());
    flushSent = false;
    partFollows = false;
    heldValid = false;
    held.clear();
    converter->Reset();  // what it held belongs to before the jump
    return true;
}

bool Decoder::HoldFromTarget(int64_t target, int64_t& at) {
    std::vector<uint8_t> bytes;
    converter->Convert(*frame, bytes);
    return HoldBytesFromTarget(bytes, target, at);
}

bool Decoder::HoldBytesFromTarget(const std::vector<uint8_t>& bytes, int64_t target, int64_t& at) {
    const size_t block = info.format.BlockAlign();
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

bool Decoder::HoldUntilTarget(int64_t target, int64_t at) {
    for (;;) {
        if (HoldFromTarget(target, at)) return true;
        if (!DecodeFrame()) break;
    }
    // The target may lie in what the converter gives out only at the end.
    std::vector<uint8_t> tail;
    converter->Drain(tail);
    if (HoldBytesFromTarget(tail, target, at)) return true;
    heldValid = false;
    nextSample = at;
    return false;
}

void Decoder::Reopen() {
    converter.reset();
    packet.reset();
    frame.reset();
    codecContext.reset();
    formatContext.reset();
    partFollows = false;
    OpenInput();
    OpenCodec();
    if (!DecodeFrame()) throw PlayError("cannot decode the audio of " + What() + " again");
}

bool Decoder::DecodeFromStartTo(int64_t target) {
    // A fresh open decodes exactly as the first one did, priming and
    // skipped samples included, so counting samples from 0 is exact.
    if (!memory && io != nullptr && avio_seek(io, 0, SEEK_SET) < 0) return false;
    const TrackInfo kept = info;
    Reopen();
    info = kept;
    converter = std::make_unique<SampleConverter>(info.format, info.channelMask);
    heldValid = false;
    held.clear();
    HoldUntilTarget(target, 0);
    return true;
}

void Decoder::SkipForwardTo(int64_t target) {
    int64_t at = nextSample;
    if (heldValid) {
        const int64_t count = static_cast<int64_t>(held.size() / info.format.BlockAlign());
        if (target < heldFirst) return;
        if (target < heldFirst + count) {
            held.erase(held.begin(), held.begin() + (target - heldFirst) * info.format.BlockAlign());
            heldFirst = target;
            nextSample = target;
            return;
        }
        at = heldFirst + count;
        heldValid = false;
        held.clear();
    }
    if (target <= at) return;
    if (DecodeFrame()) HoldUntilTarget(target, at);
}

void Decoder::SeekNear(int64_t target) {
    // Lossy codecs need a run-in before their output settles.
    const int64_t rate = info.format.sampleRate;
    const int64_t preroll = lossy ? rate / 2 : 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int64_t from = std::max<int64_t>(attempt < 3 ? target - preroll - attempt * 2 * rate : 0, 0);
        if (!SeekContainer(from)) {
            if (from == 0) return;  // not even the start: carry on from where decoding stands
            attempt = 2;            // the next try goes from the start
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
        HoldUntilTarget(target, at);
        return;
    }
}

void Decoder::SeekToSample(int64_t target, SeekMode mode) {
    target = std::max<int64_t>(target, 0);
    if (part > 0 && partInput.empty() && part < links.size()) ReopenPart(part, true);
    if (!Seekable()) {
        SkipForwardTo(target);
        return;
    }
    const int64_t countable =
        (lossy ? kCountFromStartLossy : kCountFromStartLossless) * info.format.sampleRate;
    const bool fromStart = (mode == SeekMode::Sample && target <= countable) ||
                           (mode == SeekMode::FullDecode && (lossy || target <= countable));
    if (fromStart && DecodeFromStartTo(target)) return;
    SeekNear(target);
}

}  // namespace Kestro::Play
