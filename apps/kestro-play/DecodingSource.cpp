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

void AppendRun(std::vector<SilenceRun>& runs, const SilenceRun& run) {
    if (run.frames == 0) return;
    if (!runs.empty() && runs.back().silent == run.silent)
        runs.back().frames += run.frames;
    else
        runs.push_back(run);
}

}  // namespace

DecodingSource::DecodingSource(std::unique_ptr<Decoder> d, Settings s)
    : decoder(std::move(d)),
      settings(std::move(s)),
      capacitySamples(
          static_cast<uint64_t>(std::max(settings.aheadSeconds, 0.0) * decoder->Format().sampleRate)),
      format(decoder->Format()) {}

DecodingSource::~DecodingSource() { Stop(); }

void DecodingSource::Start() {
    if (!thread.joinable()) thread = std::thread([this] { Run(); });
}

void DecodingSource::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

void DecodingSource::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (seekRequest) {
            const int64_t target = *seekRequest;
            const bool exact = seekExact;
            seekRequest.reset();
            queue.clear();
            queuedSamples = 0;
            ended = false;
            lock.unlock();
            std::string failure;
            try {
                decoder->SeekToSample(target, exact);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            lock.lock();
            if (!failure.empty()) {
                error = failure;
                ended = true;
            }
            ++seeksDone;
            changed.notify_all();
            continue;
        }
        // Never more than one frame past the capacity: at least one is queued.
        if (ended || (queuedSamples >= capacitySamples && !queue.empty())) {
            changed.wait_for(lock, kIdleWait);
            continue;
        }
        lock.unlock();
        std::vector<uint8_t> bytes;
        int64_t first = 0;
        bool got = false;
        std::string failure;
        boost::intrusive_ptr<PcmFrame> next;
        try {
            got = decoder->Next(bytes, first);
            if (got) {
                next.reset(new PcmFrame(format, std::move(bytes), first));
                if (settings.annotate) settings.annotate(*next);
            }
        } catch (const std::exception& e) {
            failure = e.what();
            got = false;
        }
        lock.lock();
        // A seek that came in meanwhile makes this frame one from before it.
        if (seekRequest) continue;
        if (!failure.empty()) error = failure;
        if (got) {
            queuedSamples += next->GetSampleCount();
            queue.push_back(std::move(next));
        } else {
            ended = true;
        }
        changed.notify_all();
    }
}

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
    queuedSamples -= count;
    handedOutSamples += count;
    for (const SilenceRun& run : frame->Runs()) AppendRun(handedOutRuns, run);
    lock.unlock();
    changed.notify_all();
    return frame;
}

bool DecodingSource::WaitForFrame(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !queue.empty() || ended || stopping; });
    return !queue.empty();
}

void DecodingSource::WaitForQueueFull(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] { return queuedSamples >= capacitySamples || ended || stopping; });
}

std::optional<int64_t> DecodingSource::SeekAndHold(int64_t target, bool exact,
                                                   std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    seekRequest = target;
    seekExact = exact;
    const uint64_t mine = ++seeksRequested;
    changed.notify_all();
    const bool done = changed.wait_for(lock, timeout, [&] {
        return stopping || (seeksDone >= mine && !seekRequest && (!queue.empty() || ended));
    });
    if (!done || stopping) return std::nullopt;
    return queue.empty() ? target : queue.front()->FirstSample();
}

void DecodingSource::ReleaseHold() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        handedOutSamples = 0;
        handedOutRuns.clear();
    }
    changed.notify_all();
}

bool DecodingSource::Finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended && queue.empty() && !holding && !seekRequest;
}

uint64_t DecodingSource::HandedOutSamples() {
    std::lock_guard<std::mutex> lock(mutex);
    return handedOutSamples;
}

std::vector<SilenceRun> DecodingSource::HandedOutRuns() {
    std::lock_guard<std::mutex> lock(mutex);
    return handedOutRuns;
}

uint64_t DecodingSource::QueuedSamples() {
    std::lock_guard<std::mutex> lock(mutex);
    return queuedSamples;
}

std::string DecodingSource::Error() {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

}  // namespace Kestro::Play
