/*
 * Decodes ahead on a thread of its own and queues PCM frames for a consumer that pulls them with
 * GetNextFrame. One mutex guards the queue, the flags and the counters, and one condition variable
 * announces changes to them; decoding itself runs with the mutex released. When a decoder runs
 * dry, the one given to Append takes over, or NoMoreTracks lets the source end. A seek goes
 * through SeekAndHold, which stops the hand-out until ReleaseHold is called.
 */
#include "DecodingSource.h"

#include <algorithm>

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;

// Longest wait of the decoder thread between looks at its flags; every
// change notifies, so this only bounds a missed wake-up.
constexpr auto kIdleWait = 100ms;
// Longest wait of GetNextFrame for the decoder when rendering into a file.
constexpr auto kFileRenderWait = 5s;

}  // namespace

// The format comes from the first decoder and is stamped on later frames too, so following
// decoders have to deliver the same one. A negative aheadSeconds counts as 0; 2 seconds at 48000
// Hz give a capacity of 96000 samples.
DecodingSource::DecodingSource(std::unique_ptr<Decoder> first, int firstTrack, Settings s)
    : settings(std::move(s)),
      format(first->Format()),
      capacitySamples(static_cast<uint64_t>(std::max(settings.aheadSeconds, 0.0) * format.sampleRate)),
      decoder(std::move(first)),
      track(firstTrack),
      seekable(decoder->Seekable()) {}

DecodingSource::~DecodingSource() { Stop(); }

void DecodingSource::Start() {
    if (!thread.joinable()) thread = std::thread([this] { Run(); });
}

// May be called again, as the destructor does. The lock has to be gone before the join, because
// the thread needs the mutex to see the flag and leave its loop.
void DecodingSource::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

bool DecodingSource::Full() const {
    // Never more than one frame past the capacity: at least one is queued.
    return queuedSamples >= capacitySamples && !queue.empty();
}

void DecodingSource::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // Seeks come first, so that one also gets through when the source has ended, is full or
        // waits for a next track.
        if (seekRequest) {
            RunSeek(lock);
        } else if (ended || wantsNext || Full()) {
            changed.wait_for(lock, kIdleWait);
        } else {
            DecodeOne(lock);
        }
    }
}

// Entered and left with the lock held, which is released only around the decoder's own seek. A
// failed seek marks the source as ended, so that waiting callers wake up.
void DecodingSource::RunSeek(std::unique_lock<std::mutex>& lock) {
    SeekRequest request = std::move(*seekRequest);
    seekRequest.reset();
    // Emptied before the decoder moves, so no frame from the old position can be handed out after
    // the seek.
    queue.clear();
    queuedSamples = 0;
    ended = false;
    wantsNext = false;
    if (request.replacement) {
        // Another file: what was to follow the old one follows it no more.
        next.reset();
        noMoreTracks = false;
        decoder = std::move(request.replacement);
        track = request.track;
        seekable = decoder->Seekable();
    }
    // The pointer stays good without the lock: Append swaps the decoder only while wantsNext is
    // set, and that was cleared above.
    Decoder* d = decoder.get();
    lock.unlock();
    std::string failure;
    bool reached = false;
    try {
        // A negative target means no seek: decoding goes on from where the decoder stands.
        reached = request.target < 0 || d->SeekToSample(request.target, request.exact);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lock.lock();
    if (!failure.empty()) errors.push_back(failure);
    seekFailed = !reached;
    if (!reached) ended = true;
    ++seeksDone;
    changed.notify_all();
}

void DecodingSource::DecodeOne(std::unique_lock<std::mutex>& lock) {
    Decoder* d = decoder.get();
    const int decodingTrack = track;
    lock.unlock();
    std::vector<uint8_t> bytes;
    int64_t first = 0;
    bool got = false;
    std::string failure;
    boost::intrusive_ptr<PcmFrame> frame;
    try {
        got = d->Next(bytes, first);
        if (got) {
            frame.reset(new PcmFrame(format, std::move(bytes), first, decodingTrack));
            if (settings.annotate) settings.annotate(*frame);
        }
    } catch (const std::exception& e) {
        failure = e.what();
        // A decoding error is recorded and then treated like the end of the track, so playback
        // moves on to the next one.
        got = false;
    }
    lock.lock();
    // A seek that came in meanwhile makes this frame one from before it.
    if (seekRequest) return;
    if (!failure.empty()) errors.push_back(failure);
    if (got) {
        queuedSamples += frame->GetSampleCount();
        queue.push_back(std::move(frame));
        changed.notify_all();
    } else {
        EndOfDecoder(lock);
    }
}

// A decoder already appended wins over noMoreTracks, so the last track still plays when both were
// set early.
void DecodingSource::EndOfDecoder(std::unique_lock<std::mutex>& lock) {
    if (next) {
        decoder = std::move(next);
        track = nextTrack;
        seekable = decoder->Seekable();
    } else if (noMoreTracks) {
        ended = true;
    } else {
        // Set before the callback, which runs unlocked and may therefore call Append or
        // NoMoreTracks directly; both act at once when they find this flag.
        wantsNext = true;
        if (settings.wantsNext) {
            lock.unlock();
            settings.wantsNext();
            lock.lock();
        }
    }
    changed.notify_all();
}

// Returns null while a seek holds the output or when nothing is queued; only with waitForDecoder
// does it wait for a frame first. The hold is checked again after that wait, since a seek may have
// begun meanwhile.
boost::intrusive_ptr<Player::IAudioFrame> DecodingSource::GetNextFrame() {
    std::unique_lock<std::mutex> lock(mutex);
    if (holding) return {};
    if (queue.empty() && settings.waitForDecoder)
        changed.wait_for(lock, kFileRenderWait,
                         [&] { return !queue.empty() || ended || stopping || holding; });
    if (holding || queue.empty()) return {};
    boost::intrusive_ptr<PcmFrame> frame = std::move(queue.front());
    queue.pop_front();
    const uint32_t count = frame->GetSampleCount();
    // A mark ties a track's first frame to the hand-out count before it: if track 0 gave 1000
    // samples, track 1 is marked at 1000.
    if (frame->Track() != lastHandedTrack) {
        marks.push_back(TrackMark{frame->Track(), frame->FirstSample(), handedOutSamples});
        lastHandedTrack = frame->Track();
    }
    queuedSamples -= count;
    handedOutSamples += count;
    // Before the frame leaves: whoever follows the hand-outs sees it first.
    if (settings.handOut) settings.handOut(*frame);
    lock.unlock();
    changed.notify_all();
    return frame;
}

bool DecodingSource::WaitForFrame(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !queue.empty() || ended || stopping; });
    return !queue.empty();
}

void DecodingSource::WaitForQueued(double seconds, std::chrono::milliseconds timeout) {
    const auto wanted = static_cast<uint64_t>(std::max(seconds, 0.0) * format.sampleRate);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] {
        // Capped at the capacity, where the queue stops filling: asking for 5 seconds with 2 ahead
        // waits for 2.
        return queuedSamples >= std::min(wanted, capacitySamples) || ended || wantsNext || stopping;
    });
}

void DecodingSource::Append(std::unique_ptr<Decoder> following, int followingTrack) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        next = std::move(following);
        nextTrack = followingTrack;
        if (wantsNext) {
            wantsNext = false;
            decoder = std::move(next);  // the decoder thread waits: the swap is safe here
            track = nextTrack;
            seekable = decoder->Seekable();
        }
    }
    changed.notify_all();
}

void DecodingSource::NoMoreTracks() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        noMoreTracks = true;
        if (wantsNext) {
            wantsNext = false;
            ended = true;
        }
    }
    changed.notify_all();
}

bool DecodingSource::WantsNext() {
    std::lock_guard<std::mutex> lock(mutex);
    return wantsNext;
}

// Waits until the seek is done and its first frame is queued, or it is clear that none follows.
// Gives the sample where playback will resume, or nothing on timeout, stop or failure. The hold
// stays on in each case until ReleaseHold.
std::optional<int64_t> DecodingSource::SeekAndHold(int64_t target, bool exact,
                                                   std::chrono::milliseconds timeout,
                                                   std::unique_ptr<Decoder> replacement,
                                                   int replacementTrack) {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    seekRequest = SeekRequest{target, exact, std::move(replacement), replacementTrack};
    const uint64_t mine = ++seeksRequested;
    changed.notify_all();
    const bool done = changed.wait_for(lock, timeout, [&] {
        return stopping || (seeksDone >= mine && !seekRequest && (!queue.empty() || ended || wantsNext));
    });
    if (!done || stopping || seekFailed) return std::nullopt;
    return queue.empty() ? std::max<int64_t>(target, 0) : queue.front()->FirstSample();
}

// Hand-out counts restart at 0 here, and resetting the last track makes the first frame after the
// seek set a new mark.
void DecodingSource::ReleaseHold() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        handedOutSamples = 0;
        lastHandedTrack = -1;
        marks.clear();
    }
    changed.notify_all();
}

// The end of decoding is not enough: queued frames still have to be taken, and a hold or pending
// seek may bring more.
bool DecodingSource::Finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended && queue.empty() && !holding && !seekRequest;
}

uint64_t DecodingSource::HandedOutSamples() {
    std::lock_guard<std::mutex> lock(mutex);
    return handedOutSamples;
}

std::vector<TrackMark> DecodingSource::Marks() {
    std::lock_guard<std::mutex> lock(mutex);
    return marks;
}

uint64_t DecodingSource::QueuedSamples() {
    std::lock_guard<std::mutex> lock(mutex);
    return queuedSamples;
}

// Empties the list as it hands it over, so each error is reported once.
std::vector<std::string> DecodingSource::TakeErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(errors, {});
}

// The track being decoded, which can be ahead of the one handed out; Marks tells the latter.
int DecodingSource::CurrentTrack() {
    std::lock_guard<std::mutex> lock(mutex);
    return track;
}

bool DecodingSource::Seekable() {
    std::lock_guard<std::mutex> lock(mutex);
    return seekable;
}

}  // namespace Kestro::Play
