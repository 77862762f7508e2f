#pragma once
// Reads the audio stream of a file with FFmpeg's libraries and turns it into
// interleaved PCM in one of the four formats the library plays. Not
// thread-safe: after construction one thread at a time uses it (the decoder
// thread while playing); Cancel() from any.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/FFmpegPtr.h"
#include "decode/MemoryInput.h"
#include "decode/OggChain.h"
#include "decode/PcmFrame.h"
#include "decode/SampleConverter.h"
#include "playlist/TrackInfo.h"

namespace Kestro::Play {

// A failure with a one-line message for the user.
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How far a seek may go to land on its sample.
enum class SeekMode {
    // As close as the container's timestamps tell, from the nearest point
    // before the target: quick anywhere in the file (the seek keys).
    Near,
    // The sample the timestamps name, quick anywhere: near the start (where
    // priming and skipped samples make timestamps and a decode from the
    // start disagree) by decoding from the start, further in from the
    // nearest point before it (--start).
    Sample,
    // The very samples a decode from the start gives there, whatever the
    // container's timestamps say: decodes from the start for lossy codecs.
    FullDecode,
};

class Decoder {
public:
    // Opens `path` ("-": standard input; a URL: through FFmpeg's protocols)
    // and decodes its first frame, so the output format is known. Throws PlayError: missing or unreadable
    // file, not a media file, a URL that does not open, no audio stream, no decoder, nothing decodable. With
    // `bytes`, decodes those instead (read from memory through FFmpeg's own input interface), `path` naming
    // them in messages. `flatOut`: for a render that runs as fast as the
    // machine allows, where a long file whose codec decodes on threads of its
    // own (FLAC, ...) uses them, as the ffmpeg tool does.
    explicit Decoder(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes = nullptr,
                     bool flatOut = false);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const TrackInfo& Info() const { return info; }
    const PcmFormat& Format() const { return info.format; }
    // Stream length in sample frames of the output rate; -1 when unknown.
    int64_t DurationSamples() const { return info.durationSamples; }
    // Whether the input can be read again from another place.
    bool Seekable() const;

    // The next run of samples: appends interleaved bytes to `out` and gives
    // the index of its first sample frame. False at the end of the stream
    // (or at the end sample). Throws PlayError when the input fails before
    // its end (a connection broken off).
    bool Next(std::vector<uint8_t>& out, int64_t& firstSample);

    // Repositions so that the next sample out is sample `target` (clamped at
    // 0), as `mode` says. A stream that cannot seek only goes forward: from
    // a target behind what it has read, it goes on where it stands.
    void SeekToSample(int64_t target, SeekMode mode);
    // Plays the channels in `layout` (FFmpeg's channel mask), which holds
    // all of the stream's, at their places, the others silent. Only right
    // after opening, before anything is read or sought.
    void PlayIn(uint64_t layout);
    // Hands out nothing from sample `end` on (negative: to the end).
    void SetEndSample(int64_t end) { endSample = end; }
    // Packets read from the input so far: how much of the file a seek read.
    uint64_t PacketsRead() const { return packetsRead; }
    // Any thread: a read that waits on the network gives up at once, and
    // the stream ends there. For a stop.
    void Cancel() { cancelled = true; }

    // A chained stream (Ogg links end to end) whose rate, channels or sample
    // format change midway plays as files do, each part in its own format:
    // Next() ends the part before the change (PartFollows() then says so),
    // and BeginNextPart() goes on with the next, its format, length and
    // tags in Info(), its samples counted from 0. A later part of a local
    // Ogg file seeks once it is opened again from its first page; of other
    // chains, it only goes forward (Seekable() is false).
    bool PartFollows() const { return partFollows; }
    void BeginNextPart();  // throws PlayError (a format that cannot be played)
    // Goes to the start of part `which` (0 the first) of a chained Ogg
    // file, just opened: to play a later part again. Throws PlayError.
    void GoToPart(int which);

private:
    static int Interrupted(void* decoder);       // FFmpeg's question, during a read: give up?
    void Open();                                 // demuxer, codec and first frame; throws PlayError
    void Reopen();                               // the same again, into `frame` only; throws PlayError
    void OpenInput();                            // the demuxer, throws PlayError
    void OpenCodec();                            // the audio stream's decoder, throws PlayError
    void ReadFirstFrame();                       // format and length from it, throws PlayError
    void TakeFormatOfFrame();                    // `frame`'s format is the output's; throws PlayError
    bool ChangesFormat(const AVFrame& f) const;  // a frame of another part
    // Opens part `which` as a file of its own; `again`: the part that plays
    // (its info kept), else one to begin. Throws PlayError.
    void ReopenPart(size_t which, bool again);
    void ReadTags();
    void SetPacketSize(const AVCodecParameters& stream);  // packets of about a frame's length
    bool DecodeFrame();                                   // into `frame`; false at the end
    bool ReadPacket();                                    // into the codec; false once the input has ended
    bool NextRun(std::vector<uint8_t>& out, int64_t& firstSample);
    // Converts `frame`, which starts at sample `at`. When it reaches sample
    // `target`, holds its bytes from there on as the next to hand out and
    // returns true; otherwise moves `at` past it.
    bool HoldFromTarget(int64_t target, int64_t& at);
    // The same for bytes already converted, starting at sample `at`.
    bool HoldBytesFromTarget(const std::vector<uint8_t>& bytes, int64_t target, int64_t& at);
    bool HoldUntilTarget(int64_t target, int64_t at);  // decodes on from `at`, the converter's tail too
    int64_t FrameStartSample() const;                  // from the frame's timestamp, or -1
    bool SeekContainer(int64_t sample);                // container seek + codec flush
    bool DecodeFromStartTo(int64_t target);
    void SeekNear(int64_t target);
    void SkipForwardTo(int64_t target);
    std::string What() const;  // the input's name for messages

    std::string path;
    std::unique_ptr<MemoryInput> memory;  // the bytes, when not read from a file
    bool flatOut = false;
    IoContextPtr stdinIo;            // standard input
    AVIOContext* io = nullptr;       // memory's or stdinIo, for the demuxer; null for a file
    FormatContextPtr formatContext;  // declared after the input it reads
    CodecContextPtr codecContext;
    FramePtr frame;
    PacketPtr packet;
    std::unique_ptr<SampleConverter> converter;
    int streamIndex = -1;
    bool flushSent = false;  // the decoder has been told the input ended
    bool lossy = false;
    uint64_t packetsRead = 0;
    std::atomic<bool> cancelled{false};  // any thread sets it, FFmpeg's reads look
    bool partFollows = false;            // `frame` is the first of the next part
    size_t part = 0;                     // of a chain: 0 the first
    std::vector<OggLink> links;          // of a chained Ogg file; else empty
    std::string partInput;               // what FFmpeg opens for a part reopened alone; else `path`

    TrackInfo info;
    int64_t originPts = 0;  // timestamp of the stream's first decoded sample (stream time base)
    bool originKnown = false;
    int64_t nextSample = 0;     // index of the next sample frame out
    int64_t endSample = -1;     // none from here on; -1: no end
    std::vector<uint8_t> held;  // output bytes decoded ahead (first frame, or the part kept by a seek)
    int64_t heldFirst = 0;
    bool heldValid = false;
};

}  // namespace Kestro::Play
