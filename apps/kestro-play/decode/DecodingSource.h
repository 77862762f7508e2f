#pragma once
// The player's frame source: a decoder thread runs ahead of the renderer and
// keeps a small queue of frames, so GetNextFrame (called on the renderer's
// feeder thread) never waits for the disk or the codec.
//
// The stream it hands out may run through several files of one format back
// to back: when the current decoder ends, the next one given with Append()
// goes on at once, so not a sample of silence or overlap comes between them.
//
// Frames are gathered to about `frameSeconds` from the decoder's runs (a
// WAV file comes in packets of a few hundred microseconds at high rates) and
// come from a pool that takes them back once the renderer lets go.
//
// The decoder thread wakes only for work: once the queue is full it sleeps
// until the feeder has taken a third of it, a seek or the next file comes,
// or Stop.
//
// Threads: the decoder thread decodes, with `mutex` released, from the
// decoder it took under it; the feeder calls GetNextFrame; the main thread
// calls the rest. The fields below `mutex` are guarded by it (checked by
// clang's thread-safety analysis).
#include <boost/circular_buffer.hpp>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decode/Decoder.h"
#include "decode/FramePool.h"
#include "decode/PcmFrame.h"
#include "runtime/CheckedMutex.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Play {

// Where a file's audio begins in what has been handed out: `track`'s sample
// `firstSample` is the stream's sample `streamSample` (counted from the last
// ReleaseHold, or the start).
struct TrackMark {
    int track;
    int64_t firstSample;
    uint64_t streamSample;
};

class DecodingSource final : public Player::IAudioFrameSource {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    struct Settings {
        // How far decoding runs ahead of what has been handed out: more than
        // the renderer's one-second ring, which Play fills half 0 of and the
        // feeder's first pass half 1 of, back to back.
        double aheadSeconds = 1.5;
        // The least a frame holds (but the last of a file): the decoder's
        // runs are gathered up to it.
        double frameSeconds = 0.02;
        // Rendering into a file has no deadline: there GetNextFrame waits for
        // the decoder (bounded) rather than let the renderer write silence
        // into the middle of the stream.
        bool waitForDecoder = false;
        // Then a feeder that waits is woken once this much is queued (or
        // decoding stops), not for each frame: half the renderer's ring, so
        // that it wakes about once a refill.
        double handOutBatchSeconds = 0.5;
        // Run on the decoder thread on each frame before it is queued.
        std::function<void(PcmFrame&)> annotate;
        // Run on the feeder thread on each frame just before it is handed out.
        std::function<void(const PcmFrame&)> handOut;
        // Run on the decoder thread when the current decoder has ended and
        // no next one has been given (nor NoMoreTracks called).
        std::function<void()> wantsNext;
    };

    // `first` is the stream's first file, as the `track`-th of the list.
    DecodingSource(std::unique_ptr<Decoder> first, int track, Settings settings);

    void Start() KESTRO_EXCLUDES(mutex);
    // Ends the decoder thread and waits for it. Idempotent.
    void Stop() KESTRO_EXCLUDES(mutex);

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override KESTRO_EXCLUDES(mutex);

    // True once a frame is queued; false when decoding ended with none, or
    // at the timeout.
    bool WaitForFrame(std::chrono::milliseconds timeout) KESTRO_EXCLUDES(mutex);
    // Waits until the queue holds `seconds` of audio, decoding has ended, or
    // the timeout passes: before a Play, so that the first fills are whole.
    void WaitForQueued(double seconds, std::chrono::milliseconds timeout) KESTRO_EXCLUDES(mutex);

    // The file to go on with when the current one ends, gapless: it must be
    // in the stream's format.
    void Append(std::unique_ptr<Decoder> next, int track) KESTRO_EXCLUDES(mutex);
    // Nothing follows the current file: the stream ends with it.
    void NoMoreTracks() KESTRO_EXCLUDES(mutex);
    // Once WantsNext(): when the current file goes on in another format (a
    // chained stream, Decoder::PartFollows), its decoder, for a stream of
    // its own; the stream here ends, and no decoder decodes in it any more
    // (CurrentTrack() is -1). Empty otherwise.
    std::unique_ptr<Decoder> TakeNextPart() KESTRO_EXCLUDES(mutex);
    // The current file has ended and the source waits for Append or
    // NoMoreTracks.
    bool WantsNext() KESTRO_EXCLUDES(mutex);

    // Drops the queue and repositions at sample `target` of `track`: in the
    // current decoder when `replacement` is empty (`track` is then ignored),
    // else in `replacement`, which takes the current one's place (a negative
    // `target` leaves it where it stands) and drops what was to follow.
    // Hands out
    // nothing until ReleaseHold(). Returns the first sample after the seek
    // (`target` when the stream ends there), or nothing when the decoder did
    // not finish within `timeout` or could not go there.
    std::optional<int64_t> SeekAndHold(int64_t target, SeekMode mode, std::chrono::milliseconds timeout,
                                       std::unique_ptr<Decoder> replacement = nullptr, int track = 0)
        KESTRO_EXCLUDES(mutex);
    // Hands out again, counting what is handed out from zero.
    void ReleaseHold() KESTRO_EXCLUDES(mutex);

    // Decoding has ended, nothing follows, and everything decoded has been
    // handed out.
    bool Finished() KESTRO_EXCLUDES(mutex);
    // Sample frames handed out since the start or the last ReleaseHold().
    uint64_t HandedOutSamples() KESTRO_EXCLUDES(mutex);
    // Where each file's audio begins in what was handed out, in order.
    std::vector<TrackMark> Marks() KESTRO_EXCLUDES(mutex);
    // Sample frames decoded and not yet handed out.
    uint64_t QueuedSamples() KESTRO_EXCLUDES(mutex);
    // Decoder failures since the last call, one line each, for the user.
    std::vector<std::string> TakeErrors() KESTRO_EXCLUDES(mutex);
    // Whether the current decoder's input can seek.
    bool Seekable() KESTRO_EXCLUDES(mutex);
    // The track of the decoder that decodes now (which may be ahead of the
    // one that plays).
    int CurrentTrack() KESTRO_EXCLUDES(mutex);

    const PcmFormat& Format() const { return format; }

private:
    struct SeekRequest {
        int64_t target;
        SeekMode mode;
        std::unique_ptr<Decoder> replacement;
        int track;
    };

    ~DecodingSource() override;
    void Run() KESTRO_EXCLUDES(mutex);
    void RunSeek() KESTRO_REQUIRES(mutex);
    void DecodeOne() KESTRO_REQUIRES(mutex);
    void EndOfDecoder() KESTRO_REQUIRES(mutex);
    void TakeNext() KESTRO_REQUIRES(mutex);
    bool Full() const KESTRO_REQUIRES(mutex);
    bool SeekDone(uint64_t mine) const KESTRO_REQUIRES(mutex);
    void Queue(boost::intrusive_ptr<PcmFrame> frame) KESTRO_REQUIRES(mutex);

    RefCountImpl refCount;
    const Settings settings;
    const PcmFormat format;
    const uint64_t capacitySamples;
    const uint64_t resumeSamples;        // a resting decoder goes on once the queue is down to this
    const uint64_t handOutBatchSamples;  // rendering: what wakes a feeder that waits for frames
    const size_t gatherBytes;
    const std::shared_ptr<FramePool> pool;
    std::thread thread;  // main thread

    mutable Player::CheckedMutex mutex;
    std::condition_variable changed;  // any change below, for the threads that wait for frames
    std::condition_variable wanted;   // work for the decoder thread: room, a seek, a next file, the stop
    std::unique_ptr<Decoder> decoder KESTRO_GUARDED_BY(mutex);  // decoding now
    int track KESTRO_GUARDED_BY(mutex);
    std::unique_ptr<Decoder> next KESTRO_GUARDED_BY(mutex);  // what follows it
    int nextTrack KESTRO_GUARDED_BY(mutex) = 0;
    bool noMoreTracks KESTRO_GUARDED_BY(mutex) = false;
    bool wantsNext KESTRO_GUARDED_BY(mutex) = false;
    boost::circular_buffer<boost::intrusive_ptr<PcmFrame>> queue KESTRO_GUARDED_BY(mutex);
    uint64_t queuedSamples KESTRO_GUARDED_BY(mutex) = 0;
    bool resting KESTRO_GUARDED_BY(mutex) = false;  // the queue was full: wait for room
    bool stopping KESTRO_GUARDED_BY(mutex) = false;
    bool ended KESTRO_GUARDED_BY(mutex) = false;    // the last decoder reached its end after the last seek
    bool holding KESTRO_GUARDED_BY(mutex) = false;  // a seek is under way: hand out nothing
    std::optional<SeekRequest> seekRequest KESTRO_GUARDED_BY(mutex);
    bool seekFailed KESTRO_GUARDED_BY(mutex) = false;
    bool seekable KESTRO_GUARDED_BY(mutex) = false;
    uint64_t seeksRequested KESTRO_GUARDED_BY(mutex) = 0;
    uint64_t seeksDone KESTRO_GUARDED_BY(mutex) = 0;
    uint64_t handedOutSamples KESTRO_GUARDED_BY(mutex) = 0;
    int lastHandedTrack KESTRO_GUARDED_BY(mutex) = -1;
    std::vector<TrackMark> marks KESTRO_GUARDED_BY(mutex);
    std::vector<std::string> errors KESTRO_GUARDED_BY(mutex);
};

}  // namespace Kestro::Play
