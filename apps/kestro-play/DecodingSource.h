#pragma once
// The player's frame source: a decoder thread runs ahead of the renderer and
// keeps a small queue of frames, so GetNextFrame (called on the renderer's
// feeder thread) never waits for the disk or the codec.
//
// Threads: the decoder thread owns the Decoder once Start() has run; the
// feeder calls GetNextFrame; the main thread calls the rest. Every field
// below `mutex` is guarded by it.
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Decoder.h"
#include "PcmFrame.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Play {

class DecodingSource final : public Player::IAudioFrameSource {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    struct Settings {
        // How far decoding runs ahead of what has been handed out: more than
        // the renderer's one-second ring, which Play fills half 0 of and the
        // feeder's first pass half 1 of, back to back.
        double aheadSeconds = 1.5;
        // Rendering into a file has no deadline: there GetNextFrame waits for
        // the decoder (bounded) rather than let the renderer write silence
        // into the middle of the stream.
        bool waitForDecoder = false;
        // Run on the decoder thread on each frame before it is queued.
        std::function<void(PcmFrame&)> annotate;
    };

    DecodingSource(std::unique_ptr<Decoder> decoder, Settings settings);

    void Start();
    // Ends the decoder thread and waits for it. Idempotent.
    void Stop();

    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override;

    // True once a frame is queued; false when decoding ended with none, or
    // at the timeout.
    bool WaitForFrame(std::chrono::milliseconds timeout);
    // Waits until the queue holds as far ahead as it may, decoding has
    // ended, or the timeout passes: before a Play, so that a decoder slowed
    // by a busy machine does not leave the first fills short.
    void WaitForQueueFull(std::chrono::milliseconds timeout);

    // Drops the queue and repositions the decoder at sample `target`; hands
    // out nothing until ReleaseHold(). Returns the first sample of the first
    // frame after the seek (`target` when the stream ends there), or nothing
    // when the decoder did not finish within `timeout`.
    // `exact`: as Decoder::SeekToSample.
    std::optional<int64_t> SeekAndHold(int64_t target, bool exact, std::chrono::milliseconds timeout);
    // Hands out again, counting what is handed out from zero.
    void ReleaseHold();

    // Decoding has ended and everything decoded has been handed out.
    bool Finished();
    // Sample frames handed out since the start or the last ReleaseHold().
    uint64_t HandedOutSamples();
    // What the annotations said about every frame handed out, in order.
    std::vector<SilenceRun> HandedOutRuns();
    // Sample frames decoded and not yet handed out.
    uint64_t QueuedSamples();
    // A decoder failure after the start, for the user; empty if none.
    std::string Error();

    const Decoder& Source() const { return *decoder; }

private:
    ~DecodingSource() override;
    void Run();

    RefCountImpl refCount;
    std::unique_ptr<Decoder> decoder;  // decoder thread only, after Start()
    const Settings settings;
    const uint64_t capacitySamples;
    const PcmFormat format;
    std::thread thread;  // main thread

    std::mutex mutex;
    std::condition_variable changed;  // any change below
    std::deque<boost::intrusive_ptr<PcmFrame>> queue;
    uint64_t queuedSamples = 0;
    bool stopping = false;
    bool ended = false;    // the decoder reached the end after the last seek
    bool holding = false;  // a seek is under way: hand out nothing
    std::optional<int64_t> seekRequest;
    bool seekExact = false;
    uint64_t seeksRequested = 0;
    uint64_t seeksDone = 0;
    uint64_t handedOutSamples = 0;
    std::vector<SilenceRun> handedOutRuns;
    std::string error;
};

}  // namespace Kestro::Play
