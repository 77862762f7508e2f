/*
 * Matches a device recording, arriving in pieces, against the silent and sounding runs that
 * AddRuns queues, and passes the stream's samples to the sink. Consume counts the recording's
 * silent frames and hands the sounding ones to TakeSound, which draws on the current run and has
 * ReachSound fetch the next. Silence is not copied from the recording: it is written from the runs
 * and held as pending until sound follows or Finish is called. A run must be added before its
 * sound reaches Consume, or TakeSound throws.
 */
#include "decode/StreamExtractor.h"

#include <algorithm>
#include <string>

#include "decode/Decoder.h"

namespace Kestro::Play {
namespace {

// Silence goes to the sink in pieces of this many sample frames.
constexpr size_t kSilentBlockFrames = 4096;

}  // namespace

StreamExtractor::StreamExtractor(const PcmFormat& format, Sink s)
    : block(format.BlockAlign()),
      silentFrames(block, format.SilenceByte()),
      silentBlock(block * kSilentBlockFrames, format.SilenceByte()),
      sink(std::move(s)) {}

void StreamExtractor::AddRuns(const std::vector<SilenceRun>& added) {
    Player::CheckedLock lock(mutex);
    for (const SilenceRun& run : added) {
        // A sounding run of zero frames would make ReachSound succeed with soundLeft at 0, so
        // TakeSound would take nothing while TakeFrame still reported a frame to write.
        if (run.frames == 0) continue;
        if (!runs.empty() && runs.back().silent == run.silent)
            runs.back().frames += run.frames;
        else
            runs.push_back(run);
    }
}

void StreamExtractor::Consume(const uint8_t* bytes, size_t count) {
    if (!partial.empty()) {
        const size_t n = std::min(count, block - partial.size());
        partial.insert(partial.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        if (partial.size() < block) return;
        if (TakeFrame(partial.data())) {
            FlushSilence();
            sink(partial.data(), block);
        }
        partial.clear();
    }
    // The recording alternates stretches of silence and of sound; sounding
    // frames that follow each other go to the sink in one piece.
    const uint8_t* span = bytes;
    size_t spanBytes = 0;
    size_t frames = count / block;
    const size_t rest = count % block;
    while (frames > 0) {
        const size_t quiet = silentFrames.LeadingSilent(bytes, frames);
        silenceSeen += quiet;
        bytes += quiet * block;
        frames -= quiet;
        for (size_t sound = silentFrames.LeadingSound(bytes, frames); sound > 0;) {
            const size_t taken = static_cast<size_t>(TakeSound(sound));
            // A span ends where the stream has silence or where silence inserted into the
            // recording was skipped. The old span goes out first, since the pending silence comes
            // after it.
            if (pendingSilence > 0 || span + spanBytes != bytes) {
                if (spanBytes > 0) sink(span, spanBytes);
                FlushSilence();
                span = bytes;
                spanBytes = 0;
            }
            spanBytes += taken * block;
            bytes += taken * block;
            frames -= taken;
            sound -= taken;
        }
    }
    if (spanBytes > 0) sink(span, spanBytes);
    partial.assign(bytes, bytes + rest);
}

void StreamExtractor::WriteSilence(uint64_t frames) {
    written += frames;
    pendingSilence += frames;
}

void StreamExtractor::FlushSilence() {
    while (pendingSilence > 0) {
        // With 10000 frames pending, the sink gets 4096, 4096 and then 1808.
        const uint64_t n = std::min<uint64_t>(pendingSilence, silentBlock.size() / block);
        sink(silentBlock.data(), static_cast<size_t>(n) * block);
        pendingSilence -= n;
    }
}

bool StreamExtractor::ReachSound() {
    Player::CheckedLock lock(mutex);
    while (!runs.empty() && runs.front().silent) {
        WriteSilence(runs.front().frames);
        silenceOwed += runs.front().frames;
        runs.pop_front();
    }
    if (runs.empty()) return false;
    soundLeft = runs.front().frames;
    // The run leaves the queue here, so sound added later starts a run of its own even when it
    // follows directly, with no silence owed between them.
    runs.pop_front();
    return true;
}

bool StreamExtractor::TakeFrame(const uint8_t* frame) {
    if (silentFrames.Silent(frame)) {
        ++silenceSeen;
        return false;
    }
    TakeSound(1);
    return true;
}

uint64_t StreamExtractor::TakeSound(uint64_t available) {
    if (soundLeft == 0 && !ReachSound())
        throw PlayError("the device recording holds sound after the end of the stream");
    // The recording may hold more silence than the stream but not less: with 100 frames owed, 130
    // seen pass and 90 throw.
    if (silenceSeen < silenceOwed)
        throw PlayError("the device recording lacks silence the stream has, before sample frame " +
                        std::to_string(written - silenceOwed));
    // With 500 frames available and 200 left in the run, 200 are taken and Consume asks again for
    // the other 300.
    const uint64_t taken = std::min(available, soundLeft);
    written += taken;
    soundLeft -= taken;
    silenceSeen = 0;
    silenceOwed = 0;
    return taken;
}

void StreamExtractor::Finish() {
    uint64_t missing = soundLeft;
    {
        Player::CheckedLock lock(mutex);
        for (; !runs.empty(); runs.pop_front()) {
            if (!runs.front().silent) {
                missing += runs.front().frames;
            } else if (missing == 0) {
                WriteSilence(runs.front().frames);
                silenceOwed += runs.front().frames;
            }
        }
    }
    if (missing > 0)
        throw PlayError("the device recording ends " + std::to_string(missing) +
                        " sample frames before the stream does");
    if (silenceSeen < silenceOwed)
        throw PlayError("the device recording ends inside the stream's closing silence");
    FlushSilence();
}

}  // namespace Kestro::Play
