#pragma once
// What the renderer's fuzz targets share: the input reader, the stream
// formats and frames an input describes, the host's source and listener they
// are handed to, and the trap for a broken promise.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioRenderer.h"
#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"
#include "tests/fuzz/FuzzOracle.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/StreamFormat.h"

namespace Kestro::Testing::Fuzz {

using namespace Kestro::Player;

// Frames hold at most this many bytes of real data, so one input stays small.
constexpr uint64_t kMaxFrameBytes = 1u << 20;

// Reads the input front to back; past its end every read gives 0.
class Input {
public:
    Input(const uint8_t* d, size_t n) : data(d), size(n) {}
    bool AtEnd() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// A code of none of the four formats gets 32 bits.
inline uint32_t BitsFor(uint32_t type) {
    const SampleFormatRow* const row = FindSampleFormat(type);
    return row != nullptr ? row->bitsPerSample : 32;
}

// High rates first: closing SDL's device waits two device buffers (11 ms at
// 192 kHz, 46 ms at 44.1 kHz), which is most of an input's cost.
constexpr uint32_t kRatesHighFirst[] = {192000, 96000, 48000, 384000, 44100, 8000,
                                        11025,  22050, 4000,  1,      7,     0};

// Mostly 1 to 8 channels: a ring of one second in 255 channels of floats is
// megabytes, made afresh at every Open.
constexpr uint8_t kFewChannels[] = {1, 2, 1, 2, 6, 1, 2, 8, 1, 2, 4, 3, 1, 2, 5, 7};

// Reads a format whose rate is mostly one of `rates` (`count` of them). With
// `fewChannels` the channel count is mostly one of kFewChannels; a byte of
// 0xF0 or more is followed by the count itself, any at all.
inline StreamFormat ReadFormat(Input& in, const uint32_t* rates, size_t count, bool fewChannels = false) {
    StreamFormat f;
    f.sampleType = in.Byte() & 7u;
    const uint8_t bits = in.Byte();
    // Mostly the type's own width; the high bit gives any width at all.
    f.bitsPerSample = bits & 0x80 ? bits & 0x7Fu : BitsFor(f.sampleType);
    const uint8_t channels = in.Byte();
    f.channels = !fewChannels      ? channels
                 : channels < 0xF0 ? kFewChannels[channels % std::size(kFewChannels)]
                                   : in.Byte();
    const uint8_t rate = in.Byte();
    f.sampleRate = rate < 250 ? rates[rate % count] : in.U32();
    return f;
}

inline StreamFormat ReadFormat(Input& in) {
    return ReadFormat(in, kRatesHighFirst, std::size(kRatesHighFirst));
}

// The bytes a frame of `count` sample frames of `f` holds, as the renderer counts them.
inline uint64_t FrameBytes(const StreamFormat& f, uint64_t count) {
    return count * (f.bitsPerSample / 8) * f.channels;
}

// A frame with real data, shortened to kMaxFrameBytes; or, when its claimed
// length is beyond any 32-bit length, one that claims it over a few bytes (the
// renderer must skip such a frame unread).
// `seed` picks the frame's place in the pattern: frames of different seeds
// hold different samples.
inline boost::intrusive_ptr<IAudioFrame> MakeFrame(const StreamFormat& f, uint32_t count, bool withData,
                                                   uint64_t seed) {
    const uint64_t perFrame = FrameBytes(f, 1);
    if (FrameBytes(f, count) > 0x7FFFFFFFu)
        return FakeAudioFrame::Make(f, count, std::vector<uint8_t>(64, static_cast<uint8_t>(seed)), withData);
    if (FrameBytes(f, count) > kMaxFrameBytes)
        count = static_cast<uint32_t>(perFrame ? kMaxFrameBytes / perFrame : 0);
    // The test pattern where the format is one of the four (values the
    // device's mix passes through unchanged, never silence), from a place of
    // its own for each frame; counting bytes for a broken format.
    std::vector<uint8_t> bytes;
    if (FindSampleFormat(f.sampleType) != nullptr && BitsFor(f.sampleType) == f.bitsPerSample) {
        bytes = HashedPattern(f, seed << 24, count);
    } else {
        bytes.resize(FrameBytes(f, count));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    }
    return FakeAudioFrame::Make(f, count, std::move(bytes), withData);
}

// What one byte of the input does (modulo kOperationCount). The last one
// is the target's own: a wait, or a device buffer played.
enum Operation : uint8_t {
    kFrame,
    kFrameWithoutData,
    kFrameOfZeroSamples,
    kEmptyAnswer,
    kFrameInOtherFormat,
    kHugeFrame,
    kPlay,
    kPause,
    kSeek,
    kSetVolume,
    kGetPosition,
    kIsPlaying,
    kOpenAgain,
    kTargetsOwn,
    kOperationCount
};

// Hands out the frames the input queued, then empty answers. Thread-safe.
class QueueSource : public IAudioFrameSource {
public:
    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (newStreamOn == std::this_thread::get_id()) {
            newStreamOn = std::thread::id();
            handedOut.clear();
            formats.clear();
        }
        if (frames.empty()) return nullptr;
        boost::intrusive_ptr<IAudioFrame> f = std::move(frames.front());
        frames.pop_front();
        if (f) {
            // What the renderer is to copy of it: count x (bits / 8) x
            // channels bytes of its data, none when it has no data or that
            // length is beyond 32-bit offsets.
            Player::AudioFormatInfo info{};
            f->GetFormat(info);
            uint8_t** const address = f->GetData();
            const uint64_t length = uint64_t{f->GetSampleCount()} * (info.sampleFormat->bitsPerSample / 8) *
                                    info.channelLayout->channelCount;
            if (address != nullptr && *address != nullptr && length <= 0x7FFFFFFFu) {
                handedOut.insert(handedOut.end(), *address, *address + length);
                formats.push_back({info.sampleFormat->sampleType, info.sampleFormat->bitsPerSample,
                                   info.channelLayout->channelCount, info.sampleRate});
            }
        }
        return f;
    }
    void Push(boost::intrusive_ptr<IAudioFrame> f) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::move(f));  // a null entry is one empty answer
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    // The bytes of every frame of the stream handed out so far, as the
    // renderer copies them, in order.
    std::vector<uint8_t> HandedOut() {
        std::lock_guard<std::mutex> lock(mutex);
        return handedOut;
    }
    // What is handed out from the next call made on this thread on (the
    // first frame an Open takes) is a new stream's: what other threads take
    // before (a refill of the old stream under way) is the old one's.
    void NewStreamFromNextCallHere() {
        std::lock_guard<std::mutex> lock(mutex);
        newStreamOn = std::this_thread::get_id();
    }
    // Every frame of the stream handed out so far was of `f`'s sample type,
    // width and channels.
    bool HandedOutOnly(const StreamFormat& f) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const StreamFormat& g : formats)
            if (g.sampleType != f.sampleType || g.bitsPerSample != f.bitsPerSample ||
                g.channels != f.channels)
                return false;
        return true;
    }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    std::mutex mutex;
    std::deque<boost::intrusive_ptr<IAudioFrame>> frames;  // guarded by mutex; null entries answer empty
    std::vector<uint8_t> handedOut;                        // guarded by mutex
    std::vector<StreamFormat> formats;                     // guarded by mutex: of each frame in handedOut
    std::thread::id newStreamOn;                           // guarded by mutex
    RefCountImpl refCount;
};

// Carries out `op` when it queues a frame (or an empty answer) in
// `source`, reading its arguments from `in`: frames of `format`, or of one
// `readFormat(in)` reads, made by `make(format, count, withData)`. False
// for the other operations.
template <typename MakeFrameFn, typename ReadFormatFn>
bool QueueFrame(uint8_t op, Input& in, QueueSource& source, const StreamFormat& format, MakeFrameFn make,
                ReadFormatFn readFormat) {
    switch (op) {
        case kFrame:
            source.Push(make(format, in.U16(), true));
            return true;
        case kFrameWithoutData:
            source.Push(make(format, in.U16(), false));
            return true;
        case kFrameOfZeroSamples:
            source.Push(make(format, 0, true));
            return true;
        case kEmptyAnswer:
            source.Push(nullptr);
            return true;
        case kFrameInOtherFormat: {
            const StreamFormat other = readFormat(in);
            source.Push(make(other, in.U16(), true));
            return true;
        }
        case kHugeFrame: {
            const uint32_t count = in.U32();
            source.Push(make(format, count, in.Byte() & 1));
            return true;
        }
        default:
            return false;
    }
}

// Calls back into the renderer from inside the notice, as the input chose.
class FuzzListener : public IPlaybackEndListener {
public:
    void OnPlaybackEnd() override {
        IAudioRenderer* const r = renderer;
        if (r == nullptr) return;
        switch (mode % 5) {
            case 1:
                r->Pause();
                break;
            case 2:
                r->Play();
                break;
            case 3:
                r->Seek(0);
                break;
            case 4:
                (void)r->GetPosition();
                break;
            default:
                break;
        }
    }
    uint8_t mode = 0;                    // set before Open, read on the feeder thread
    IAudioRenderer* renderer = nullptr;  // set before Open; outlives every notice

    KESTRO_IMPLEMENT_REFCOUNT

private:
    RefCountImpl refCount;
};

// A promise broken: stop here, where the fuzzer and the sanitizer see it.
inline void Require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace Kestro::Testing::Fuzz
