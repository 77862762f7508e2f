// floor-play: the cheapest SDL player we can write, the floor that the
// whole-process comparison measures kestro-play against.
//
//   floor-play FILE
//
// It decodes the file's audio stream with FFmpeg's libraries exactly as far as
// kestro-play does (same rate, channels and sample format: one of unsigned
// 8-bit, signed 16-bit, signed 32-bit or 32-bit float, interleaved), in a
// decode thread that runs ahead into a small single-producer single-consumer
// byte ring. SDL's audio callback only copies bytes out of that ring. It exits
// 0 once the last byte has been handed to the device and one more device
// buffer has passed, the same ending as kestro-play's.
//
// Threads: the main thread (set-up, waiting for the end, teardown), the decode
// thread (producer of the ring), SDL's audio thread (consumer; no lock, no
// allocation, no blocking call). Every thread sleeps until there is work: the
// decoder from half full to half empty, main until the end.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// A byte ring for exactly one producer thread and one consumer thread.
// Counters only grow; their difference is the fill. Capacity is a power of two.
class SpscByteRing {
public:
    explicit SpscByteRing(size_t capacityPow2) : bytes(capacityPow2), mask(capacityPow2 - 1) {}

    // Producer only: copies up to `n` bytes in; returns how many fitted.
    size_t Write(const uint8_t* data, size_t n) {
        const uint64_t w = writeCount.load(std::memory_order_relaxed);
        const uint64_t r = readCount.load(std::memory_order_acquire);
        n = std::min<size_t>(n, bytes.size() - static_cast<size_t>(w - r));
        CopyIn(static_cast<size_t>(w & mask), data, n);
        // release: the bytes are in place before the consumer sees the count.
        writeCount.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer only: copies up to `n` bytes out; returns how many there were.
    size_t Read(uint8_t* out, size_t n) {
        const uint64_t r = readCount.load(std::memory_order_relaxed);
        const uint64_t w = writeCount.load(std::memory_order_acquire);
        n = std::min<size_t>(n, static_cast<size_t>(w - r));
        const size_t at = static_cast<size_t>(r & mask);
        const size_t first = std::min(n, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, first);
        std::memcpy(out + first, bytes.data(), n - first);
        // release: the producer reuses the space only after the copy.
        readCount.store(r + n, std::memory_order_release);
        return n;
    }

    size_t Capacity() const { return bytes.size(); }

    size_t Free() const {
        return bytes.size() - static_cast<size_t>(writeCount.load(std::memory_order_acquire) -
                                                  readCount.load(std::memory_order_acquire));
    }

private:
    void CopyIn(size_t at, const uint8_t* data, size_t n) {
        const size_t first = std::min(n, bytes.size() - at);
        std::memcpy(bytes.data() + at, data, first);
        std::memcpy(bytes.data(), data + first, n - first);
    }

    std::vector<uint8_t> bytes;  // written in [write, read + size) by the producer only
    const size_t mask;
    std::atomic<uint64_t> writeCount{0};  // stored by the producer
    std::atomic<uint64_t> readCount{0};   // stored by the consumer
};

struct Player {
    // Set by the main thread before the device and the decode thread start.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;  // only when the decoded layout is not already ours
    int streamIndex = -1;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    int channels = 0;
    int rate = 0;
    int bytesPerFrame = 0;
    uint8_t silence = 0;
    std::unique_ptr<SpscByteRing> ring;

    // Written by the decode thread (release), read by the callback and main.
    std::atomic<bool> decodeDone{false};
    std::atomic<bool> decodeFailed{false};
    // Written by the main thread; ends the decode thread's waits.
    std::atomic<bool> stop{false};
    // Written by the callback only: device buffers completed after the ring
    // ran dry with decoding done; main waits for 1.
    std::atomic<int> tailBuffers{0};
    // Posted by the callback when a read leaves the ring at least half free,
    // so the producer sleeps until there is room for a big write (a few
    // wake-ups a second, not one per device buffer). A semaphore keeps a post
    // that comes before the wait; posting takes no lock.
    SDL_sem* spaceFreed = nullptr;
    // Posted by the callback once the stream has been played out; main waits on it.
    SDL_sem* finished = nullptr;
};

void AudioCallback(void* userdata, Uint8* stream, int length) {
    auto* p = static_cast<Player*>(userdata);
    const size_t freeBefore = p->ring->Free();
    const size_t got = p->ring->Read(stream, static_cast<size_t>(length));
    if (got < static_cast<size_t>(length)) {
        std::memset(stream + got, p->silence, static_cast<size_t>(length) - got);
        if (got == 0 && p->decodeDone.load(std::memory_order_acquire) &&
            p->tailBuffers.fetch_add(1, std::memory_order_relaxed) == 0)
            SDL_SemPost(p->finished);
    }
    // Once per crossing of the half-free mark (and whenever the ring is dry).
    const size_t half = p->ring->Capacity() / 2;
    if ((freeBefore < half && freeBefore + got >= half) || got < static_cast<size_t>(length))
        SDL_SemPost(p->spaceFreed);
}

// Producer: pushes `n` bytes, sleeping while full until the callback says
// half the ring is free (bounded at 100 ms; stop ends it at the next bound).
bool Push(Player& p, const uint8_t* data, size_t n) {
    while (n > 0) {
        const size_t put = p.ring->Write(data, n);
        data += put;
        n -= put;
        if (n == 0) break;
        if (p.ring->Free() < p.ring->Capacity() / 2) SDL_SemWaitTimeout(p.spaceFreed, 100);
        if (p.stop.load(std::memory_order_acquire)) return false;
    }
    return true;
}

bool PushFrame(Player& p, AVFrame* frame, std::vector<uint8_t>& scratch) {
    if (p.swr == nullptr) {
        // Packed and already in our format: the bytes go as they are.
        const size_t n = static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(p.bytesPerFrame);
        return Push(p, frame->data[0], n);
    }
    const int outSamples = swr_get_out_samples(p.swr, frame->nb_samples);
    scratch.resize(static_cast<size_t>(std::max(outSamples, 0)) * static_cast<size_t>(p.bytesPerFrame));
    uint8_t* out = scratch.data();
    const int made = swr_convert(p.swr, &out, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                                 frame->nb_samples);
    if (made < 0) return false;
    return Push(p, scratch.data(), static_cast<size_t>(made) * static_cast<size_t>(p.bytesPerFrame));
}

void DecodeLoop(Player* p) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> scratch;
    bool ok = packet != nullptr && frame != nullptr;
    bool flushing = false;
    while (ok && !p->stop.load(std::memory_order_acquire)) {
        if (!flushing) {
            const int r = av_read_frame(p->format, packet);
            if (r < 0) {
                flushing = true;
                avcodec_send_packet(p->codec, nullptr);
            } else {
                if (packet->stream_index == p->streamIndex && avcodec_send_packet(p->codec, packet) < 0)
                    ok = false;
                av_packet_unref(packet);
            }
        }
        for (;;) {
            const int r = avcodec_receive_frame(p->codec, frame);
            if (r == AVERROR(EAGAIN)) break;
            if (r == AVERROR_EOF) {
                flushing = false;
                ok = false;  // leaves the outer loop: all decoded
                break;
            }
            if (r < 0) {
                p->decodeFailed.store(true);
                ok = false;
                break;
            }
            const bool pushed = PushFrame(*p, frame, scratch);
            av_frame_unref(frame);
            if (!pushed) {
                ok = false;
                break;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    p->decodeDone.store(true, std::memory_order_release);
}

// The nearest of the four formats the player plays, packed.
AVSampleFormat PlayableFormat(AVSampleFormat f) {
    switch (av_get_packed_sample_fmt(f)) {
        case AV_SAMPLE_FMT_U8:
            return AV_SAMPLE_FMT_U8;
        case AV_SAMPLE_FMT_S16:
            return AV_SAMPLE_FMT_S16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
            return AV_SAMPLE_FMT_S32;
        default:
            return AV_SAMPLE_FMT_FLT;
    }
}

SDL_AudioFormat SdlFormat(AVSampleFormat f) {
    switch (f) {
        case AV_SAMPLE_FMT_U8:
            return AUDIO_U8;
        case AV_SAMPLE_FMT_S16:
            return AUDIO_S16LSB;
        case AV_SAMPLE_FMT_S32:
            return AUDIO_S32LSB;
        default:
            return AUDIO_F32LSB;
    }
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "floor-play: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: floor-play FILE\n");
        return argc == 2 ? 0 : 2;
    }
    Player p;
    if (avformat_open_input(&p.format, argv[1], nullptr, nullptr) < 0)
        return Fail("cannot open " + std::string(argv[1]));
    if (avformat_find_stream_info(p.format, nullptr) < 0) return Fail("cannot read stream info");
    const AVCodec* decoder = nullptr;
    p.streamIndex = av_find_best_stream(p.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (p.streamIndex < 0 || decoder == nullptr) return Fail("no audio stream");
    p.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(p.codec, p.format->streams[p.streamIndex]->codecpar);
    if (avcodec_open2(p.codec, decoder, nullptr) < 0) return Fail("cannot open the decoder");

    const AVSampleFormat inFormat = p.codec->sample_fmt;
    p.outFormat = PlayableFormat(inFormat);
    p.rate = p.codec->sample_rate;
    const int inChannels = p.codec->ch_layout.nb_channels;
    p.channels = std::min(inChannels, 8);
    p.bytesPerFrame = av_get_bytes_per_sample(p.outFormat) * p.channels;
    p.silence = p.outFormat == AV_SAMPLE_FMT_U8 ? 0x80 : 0x00;
    if (inFormat != p.outFormat || inChannels != p.channels) {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, p.channels);
        if (swr_alloc_set_opts2(&p.swr, &outLayout, p.outFormat, p.rate, &p.codec->ch_layout, inFormat,
                                p.rate, 0, nullptr) < 0 ||
            swr_init(p.swr) < 0)
            return Fail("cannot convert the sample format");
    }
    // Half a second ahead, at least 64 KiB, as a power of two: the producer
    // tops it up from half full, a quarter of a second before it runs dry.
    size_t capacity = 65536;
    while (capacity < static_cast<size_t>(p.rate) * static_cast<size_t>(p.bytesPerFrame) / 2) capacity *= 2;
    p.ring = std::make_unique<SpscByteRing>(capacity);

    if (SDL_Init(SDL_INIT_AUDIO) != 0) return Fail(std::string("SDL audio: ") + SDL_GetError());
    p.spaceFreed = SDL_CreateSemaphore(0);
    p.finished = SDL_CreateSemaphore(0);
    if (p.spaceFreed == nullptr || p.finished == nullptr) return Fail(std::string("SDL: ") + SDL_GetError());
    SDL_AudioSpec want{};
    want.freq = p.rate;
    want.format = SdlFormat(p.outFormat);
    want.channels = static_cast<Uint8>(p.channels);
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = &p;
    // Prefill before the device starts, so the first buffer is not silence.
    std::thread decoder_thread(DecodeLoop, &p);
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        p.stop.store(true);
        decoder_thread.join();
        return Fail(std::string("cannot open the audio device: ") + SDL_GetError());
    }
    const auto prefillDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (p.ring->Free() > capacity / 2 && !p.decodeDone.load() &&
           std::chrono::steady_clock::now() < prefillDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SDL_PauseAudioDevice(device, 0);

    // Ends when the device has run one buffer past the last byte, which the
    // callback posts. Bounded by the stream's length (plus a margin), so a
    // device that stops calling back cannot hang the program.
    const double seconds =
        p.format->duration > 0 ? static_cast<double>(p.format->duration) / AV_TIME_BASE : 3600.0;
    const auto endDeadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 2 + 10);
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < endDeadline)
        finished = SDL_SemWaitTimeout(p.finished, 1000) == 0;

    SDL_CloseAudioDevice(device);
    p.stop.store(true);
    decoder_thread.join();
    SDL_DestroySemaphore(p.spaceFreed);
    SDL_DestroySemaphore(p.finished);
    SDL_Quit();
    if (!finished) return Fail("the device never played the end of the stream");
    swr_free(&p.swr);
    avcodec_free_context(&p.codec);
    avformat_close_input(&p.format);
    return p.decodeFailed.load() ? Fail("decoding failed") : 0;
}
