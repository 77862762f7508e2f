#pragma once
// Reads the audio stream of a file with FFmpeg's libraries and turns it into
// interleaved PCM in one of the four formats the library plays. Not
// thread-safe: after construction one thread at a time uses it (the decoder
// thread while playing).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryInput.h"
#include "PcmFrame.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace Kestro::Play {

// A failure with a one-line message for the user.
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Decoder {
public:
    // Opens `path` and decodes its first frame, so the output format is
    // known. Throws PlayError: missing or unreadable file, not a media file,
    // no audio stream, no decoder, nothing decodable. With `bytes`, decodes
    // those instead of reading a file, `path` naming them in messages.
    explicit Decoder(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes = nullptr);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const PcmFormat& Format() const { return format; }
    // Stream length in sample frames of the output rate; -1 when unknown.
    int64_t DurationSamples() const { return durationSamples; }
    // Channel mask of the output channels (WAV speaker positions), 0 if unknown.
    uint64_t ChannelMask() const { return channelMask; }
    // For the status line: codec, container, title, the decoder's own sample format.
    const std::string& CodecName() const { return codecName; }
    const std::string& Title() const { return title; }
    const std::string& SourceSampleFormat() const { return sourceSampleFormat; }
    uint32_t SourceChannels() const { return sourceChannels; }

    // The next run of samples: appends interleaved bytes to `out` and gives
    // the index of its first sample frame. False at the end of the stream.
    bool Next(std::vector<uint8_t>& out, int64_t& firstSample);

    // Repositions so that the next sample out is sample `target` (clamped at
    // 0): seeks back from it, then decodes and drops what lies before it.
    // `exact`: the next sample is exactly the full decode's sample `target`
    // (may decode from the start); otherwise as close as the container's
    // timestamps tell.
    void SeekToSample(int64_t target, bool exact);

private:
    bool DecodeFrame();                       // into `frame`; false at the end
    void Convert(std::vector<uint8_t>& out);  // `frame` into the output format
    // Converts `frame`, which starts at sample `at`. When it reaches sample
    // `target`, holds its bytes from there on as the next to hand out and
    // returns true; otherwise moves `at` past it.
    bool HoldFromTarget(int64_t target, int64_t& at);
    // The same for bytes already converted, starting at sample `at`.
    bool HoldBytesFromTarget(const std::vector<uint8_t>& bytes, int64_t target, int64_t& at);
    // Appends what the converter still holds once the input has ended.
    void DrainResampler(std::vector<uint8_t>& out);
    int64_t FrameStartSample() const;    // from the frame's timestamp, or -1
    bool SeekContainer(int64_t sample);  // container seek + codec flush
    void FreeAll();                      // the FFmpeg objects; safe to repeat
    void OpenFile();                     // demuxer and codec, throws PlayError
    bool DecodeFromStartTo(int64_t target);

    std::string filePath;
    std::unique_ptr<MemoryInput> memory;  // the bytes when not read from filePath
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    int streamIndex = -1;
    bool flushSent = false;  // the decoder has been told the input ended
    bool resamplerDrained = false;

    // Input format the resampler is set for (-1: not set).
    int swrInFormat = -1;
    int swrInRate = 0;
    int swrInChannels = 0;
    bool direct = false;  // frames arrive in the output format: plain copy

    PcmFormat format;
    int64_t durationSamples = -1;
    uint64_t channelMask = 0;
    std::string codecName;
    std::string title;
    std::string sourceSampleFormat;
    uint32_t sourceChannels = 0;
    bool lossy = false;

    int64_t originPts = 0;  // timestamp of the stream's first decoded sample (stream time base)
    bool originKnown = false;
    int64_t nextSample = 0;     // index of the next sample frame out
    std::vector<uint8_t> held;  // output bytes decoded ahead (first frame, or the part kept by a seek)
    int64_t heldFirst = 0;
    bool heldValid = false;
};

}  // namespace Kestro::Play
