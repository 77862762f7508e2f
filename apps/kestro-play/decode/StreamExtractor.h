#pragma once
// Takes the stream back out of the device's recording as the recording
// grows (SDL's disk driver records what the callback produced).
//
// The recording holds silence before Play and after the end, and silence
// wherever SDL's audio thread asked for bytes before the feeder had written
// them. Those insertions are all silence, and they never split a sample
// frame, so knowing which frames of the stream the device turns into silence
// (SilenceRun, from DeviceSilence) is enough to take exactly the stream back
// out: every sounding frame of the recording is the next sounding frame of
// the stream, and the silent ones in between are its silences.
//
// Threads: AddRuns on the feeder thread (for each frame as it is handed
// out, before the renderer can play it), Consume and Finish on the thread
// that reads the recording. `mutex` guards the runs; the rest is the
// reading thread's.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "decode/PcmFrame.h"
#include "decode/SilentFrames.h"
#include "runtime/CheckedMutex.h"

namespace Kestro::Play {

class StreamExtractor {
public:
    using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

    // The stream's samples go to `sink`, in order.
    StreamExtractor(const PcmFormat& format, Sink sink);

    // The runs of the next frame handed out.
    void AddRuns(const std::vector<SilenceRun>& runs) KESTRO_EXCLUDES(mutex);
    // The next bytes of the recording, cut anywhere. Throws PlayError when
    // they cannot hold the stream.
    void Consume(const uint8_t* bytes, size_t count) KESTRO_EXCLUDES(mutex);
    // The recording has ended: writes the stream's closing silence. Throws
    // PlayError when the recording did not hold the whole stream.
    void Finish() KESTRO_EXCLUDES(mutex);

    // Sample frames of the stream written so far.
    uint64_t Written() const { return written; }

private:
    // Checks one frame of the recording: true when it is the stream's next
    // sounding frame, to be written after what is pending.
    bool TakeFrame(const uint8_t* frame) KESTRO_EXCLUDES(mutex);
    // Takes up to `available` sounding frames of the recording as the
    // stream's next ones (at least one, all from one run of the stream), to
    // be written after what is pending; returns how many.
    uint64_t TakeSound(uint64_t available) KESTRO_EXCLUDES(mutex);
    // Owes the silent runs before the next sounding frame; false when no
    // sounding frame is known.
    bool ReachSound() KESTRO_EXCLUDES(mutex);
    void WriteSilence(uint64_t frames);
    void FlushSilence();

    const size_t block;
    const SilentFrames silentFrames;  // the recording's silence: the device mixes -0.0 into +0.0
    const std::vector<uint8_t> silentBlock;
    Sink sink;

    Player::CheckedMutex mutex;
    std::deque<SilenceRun> runs KESTRO_GUARDED_BY(mutex);

    std::vector<uint8_t> partial;  // a frame cut between two Consume calls
    uint64_t silenceOwed = 0;      // silent frames of the stream since its last sounding frame
    uint64_t silenceSeen = 0;      // silent frames of the recording since the last one taken
    uint64_t soundLeft = 0;        // sounding frames left in the run being taken
    uint64_t pendingSilence = 0;   // silent frames of the stream not yet given to the sink
    uint64_t written = 0;
};

}  // namespace Kestro::Play
