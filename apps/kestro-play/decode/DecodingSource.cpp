#include "decode/DecodingSource.h"

#include <algorithm>

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;
using Player::CheckedLock;
using Clock = std::chrono::steady_clock;

// Frames the queue has room for before it grows (a list of many short
// files can need more).
constexpr size_t kQueueFrames = 128;
// Longest wait of GetNextFrame for the decoder when rendering into a file.
constexpr auto kFileRenderWait = 5s;

}  // namespace

DecodingSource::DecodingSource(std::unique_ptr<Decoder> first, int firstTrack, Settings s)
    : settings(std::move(s)),
      format(first->Format()),
      capacitySamples(static_cast<uint64_t>(std::max(settings.aheadSeconds, 0.0) * format.sampleRate)),
      resumeSamples(capacitySamples - capacitySamples / 3),
      handOutBatchSamples(
          std::min(capacitySamples,
                   static_cast<uint64_t>(std::max(settings.handOutBatchSeconds, 0.0) * format.sampleRate))),
      gatherBytes(static_cast<size_t>(std::max(settings.frameSeconds, 0.0) * format.sampleRate) *
                  format.BlockAlign()),
      pool(FramePool::Make()) {
    CheckedLock lock(mutex);  // nothing else runs yet; the analysis wants it all the same
    queue.set_capacity(kQueueFrames);
    seekable = first->Seekable();
    decoder = std::move(first);
    track = firstTrack;
}

DecodingSource::~DecodingSource() { Stop(); }

void DecodingSource::Start() {
    if (!thread.joinable()) thread = std::thread([this] { Run(); });
}

void DecodingSource::Stop() {
    {
        CheckedLock lock(mutex);
        stopping = true;
        // A network read that waits would hold the join below.
        if (decoder) decoder->Cancel();
    }
    changed.notify_all();
    wanted.notify_all();
    if (thread.joinable()) thread.join();
}

bool DecodingSource::Full() const {
    // Never more than one frame past the capacity: at least one is queued.
    return queuedSamples >= capacitySamples && !queue.empty();
}

void DecodingSource::Run() {
    CheckedLock lock(mutex);
    while (!stopping) {
        if (seekRequest)
            RunSeek();
        else if (ended || wantsNext || resting)
            mutex.Wait(wanted);  // every change that brings work notifies it
        else if (Full())
            resting = true;
        else
            DecodeOne();
    }
}

void DecodingSource::RunSeek() {
    SeekRequest request = std::move(*seekRequest);
    seekRequest.reset();
    queue.clear();
    queuedSamples = 0;
    resting = false;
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
    Decoder* d = decoder.get();
    mutex.unlock();
    std::string failure;
    try {
        // Without a decoder (it went on to a part of its own) there is nothing to move.
        if (request.target >= 0 && d != nullptr) d->SeekToSample(request.target, request.mode);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    mutex.lock();
    seekFailed = !failure.empty();
    if (seekFailed) {
        errors.push_back(failure);
        ended = true;
    }
    if (!decoder) ended = true;
    ++seeksDone;
    changed.notify_all();
}

void DecodingSource::DecodeOne() {
    Decoder* d = decoder.get();
    const int decodingTrack = track;
    mutex.unlock();
    boost::intrusive_ptr<PcmFrame> frame;
    int64_t first = 0;
    bool got = false;
    std::string failure;
    try {
        frame = pool->Take();
        std::vector<uint8_t>& bytes = frame->Begin(format, decodingTrack);
        got = d->Next(bytes, first);
        // The runs follow each other without a gap: one frame of several.
        int64_t more = 0;
        while (got && bytes.size() < gatherBytes && d->Next(bytes, more)) {
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    got = got && frame && !frame->Bytes().empty();
    if (got) {
        frame->Seal(first);
        try {
            if (settings.annotate) settings.annotate(*frame);
        } catch (const std::exception& e) {
            failure = e.what();
            got = false;
        }
    }
    mutex.lock();
    // A seek that came in meanwhile makes this frame one from before it.
    if (seekRequest) return;
    if (!failure.empty()) errors.push_back(failure);
    if (got) Queue(std::move(frame));
    // A failure ends the file, after what it gave.
    if (!got || !failure.empty()) EndOfDecoder();
}

void DecodingSource::Queue(boost::intrusive_ptr<PcmFrame> frame) {
    if (queue.full()) queue.set_capacity(queue.capacity() * 2);
    queuedSamples += frame->GetSampleCount();
    queue.push_back(std::move(frame));
    // Rendering into a file, the feeder waits whenever the queue runs dry:
    // it is woken once a batch is queued, not for every frame, as a wake-up
    // costs more than handing out the frame (a full queue is a batch too;
    // the end, a stop and a hold wake it as they come).
    if (!settings.waitForDecoder || queuedSamples >= handOutBatchSamples) changed.notify_all();
}

void DecodingSource::TakeNext() {
    decoder = std::move(next);
    track = nextTrack;
    seekable = decoder->Seekable();
}

void DecodingSource::EndOfDecoder() {
    // A part in another format (TakeNextPart) comes before any next file.
    const bool partFollows = decoder->PartFollows();
    if (next && !partFollows) {
        TakeNext();
    } else if (noMoreTracks && !partFollows) {
        ended = true;
    } else {
        wantsNext = true;
        if (settings.wantsNext) {
            mutex.unlock();
            settings.wantsNext();
            mutex.lock();
        }
    }
    changed.notify_all();
}

boost::intrusive_ptr<Player::IAudioFrame> DecodingSource::GetNextFrame() {
    boost::intrusive_ptr<PcmFrame> frame;
    bool wake = false;
    {
        CheckedLock lock(mutex);
        const auto deadline = Clock::now() + kFileRenderWait;
        while (settings.waitForDecoder && queue.empty() && !ended && !stopping && !holding &&
               mutex.WaitUntil(changed, deadline) == std::cv_status::no_timeout) {
        }
        if (holding || queue.empty()) return {};
        frame = std::move(queue.front());
        queue.pop_front();
        const uint32_t count = frame->GetSampleCount();
        if (frame->Track() != lastHandedTrack) {
            marks.push_back(TrackMark{frame->Track(), frame->FirstSample(), handedOutSamples});
            lastHandedTrack = frame->Track();
        }
        queuedSamples -= count;
        handedOutSamples += count;
        wake = resting && queuedSamples <= resumeSamples;
        if (wake) resting = false;
    }
    if (wake) wanted.notify_one();
    // Before the frame leaves: whoever follows the hand-outs sees it first.
    if (settings.handOut) settings.handOut(*frame);
    return frame;
}

bool DecodingSource::WaitForFrame(std::chrono::milliseconds timeout) {
    CheckedLock lock(mutex);
    const auto deadline = Clock::now() + timeout;
    while (queue.empty() && !ended && !stopping &&
           mutex.WaitUntil(changed, deadline) == std::cv_status::no_timeout) {
    }
    return !queue.empty();
}

void DecodingSource::WaitForQueued(double seconds, std::chrono::milliseconds timeout) {
    const uint64_t wanted =
        std::min(static_cast<uint64_t>(std::max(seconds, 0.0) * format.sampleRate), capacitySamples);
    CheckedLock lock(mutex);
    const auto deadline = Clock::now() + timeout;
    while (queuedSamples < wanted && !ended && !wantsNext && !stopping &&
           mutex.WaitUntil(changed, deadline) == std::cv_status::no_timeout) {
    }
}

void DecodingSource::Append(std::unique_ptr<Decoder> following, int followingTrack) {
    {
        CheckedLock lock(mutex);
        next = std::move(following);
        nextTrack = followingTrack;
        if (wantsNext) {
            // The decoder thread waits for this: it decodes nothing meanwhile.
            wantsNext = false;
            TakeNext();
        }
    }
    changed.notify_all();
    wanted.notify_all();
}

void DecodingSource::NoMoreTracks() {
    {
        CheckedLock lock(mutex);
        noMoreTracks = true;
        if (wantsNext) {
            wantsNext = false;
            ended = true;
        }
    }
    changed.notify_all();
}

std::unique_ptr<Decoder> DecodingSource::TakeNextPart() {
    std::unique_ptr<Decoder> part;
    {
        CheckedLock lock(mutex);
        // The decoder thread waits while wantsNext holds: it has let go of it.
        if (!wantsNext || !decoder || !decoder->PartFollows()) return nullptr;
        part = std::move(decoder);
        track = -1;
        wantsNext = false;
        ended = true;
    }
    changed.notify_all();
    return part;
}

bool DecodingSource::WantsNext() {
    CheckedLock lock(mutex);
    return wantsNext;
}

bool DecodingSource::SeekDone(uint64_t mine) const {
    return stopping || (seeksDone >= mine && !seekRequest && (!queue.empty() || ended || wantsNext));
}

std::optional<int64_t> DecodingSource::SeekAndHold(int64_t target, SeekMode mode,
                                                   std::chrono::milliseconds timeout,
                                                   std::unique_ptr<Decoder> replacement,
                                                   int replacementTrack) {
    CheckedLock lock(mutex);
    holding = true;
    seekRequest = SeekRequest{target, mode, std::move(replacement), replacementTrack};
    const uint64_t mine = ++seeksRequested;
    changed.notify_all();
    wanted.notify_all();
    const auto deadline = Clock::now() + timeout;
    while (!SeekDone(mine) && mutex.WaitUntil(changed, deadline) == std::cv_status::no_timeout) {
    }
    if (!SeekDone(mine) || stopping || seekFailed) return std::nullopt;
    return queue.empty() ? std::max<int64_t>(target, 0) : queue.front()->FirstSample();
}

void DecodingSource::ReleaseHold() {
    {
        CheckedLock lock(mutex);
        holding = false;
        handedOutSamples = 0;
        lastHandedTrack = -1;
        marks.clear();
    }
    changed.notify_all();
}

bool DecodingSource::Finished() {
    CheckedLock lock(mutex);
    return ended && queue.empty() && !holding && !seekRequest;
}

uint64_t DecodingSource::HandedOutSamples() {
    CheckedLock lock(mutex);
    return handedOutSamples;
}

std::vector<TrackMark> DecodingSource::Marks() {
    CheckedLock lock(mutex);
    return marks;
}

uint64_t DecodingSource::QueuedSamples() {
    CheckedLock lock(mutex);
    return queuedSamples;
}

std::vector<std::string> DecodingSource::TakeErrors() {
    CheckedLock lock(mutex);
    return std::exchange(errors, {});
}

int DecodingSource::CurrentTrack() {
    CheckedLock lock(mutex);
    return track;
}

bool DecodingSource::Seekable() {
    CheckedLock lock(mutex);
    return seekable;
}

}  // namespace Kestro::Play
