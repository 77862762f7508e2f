// Fuzz target, fast: the renderer and the sound buffer's own logic (ring,
// regions, callback) on a sound library without an SDL device, whose callback
// the fuzzer calls itself, one device buffer at a time: no SDL thread, no
// device to open or close, so an input costs about a millisecond. The
// same input layout, host calls and formats as the renderer's target, with
// one more operation, kCallback, which plays a device buffer.
//
// Promises checked (a broken one traps): the device's output holds the bytes
// the source handed out in order, none twice, silence (0x80 for unsigned
// 8-bit) around them, none lost but where a Seek drops the ring's rest; the
// clock never steps back in steady play; no call hangs (libFuzzer's -timeout).
//
// Built two ways: with clang's libFuzzer (KESTRO_FUZZ, scripts/run-fuzz.sh),
// and into a test that replays the committed corpus.
#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "runtime/SDLManager.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzOracle.h"
#include "tests/support/RendererTestKit.h"
#include "tests/support/SoundBufferPeer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing::Fuzz;
using Kestro::Testing::SoundPeer;
using Kestro::Testing::StreamFormat;
using Kestro::Testing::WaitUntil;
using Peer = AudioRendererSDLTestPeer;

constexpr size_t kMaxOperations = 96;
// Sample bytes one input makes in all: long frames stay possible (longer
// than a half, for the carry-over), many of them do not.
constexpr uint64_t kInputBytes = 32u << 10;
constexpr uint32_t kDeviceFrames = 1024;
// A device buffer of many channels plays fewer frames: 1024 frames of 255
// channels of floats would make a megabyte of output for each callback.
constexpr size_t kDeviceBufferBytes = 16u << 10;
using Clock = std::chrono::steady_clock;
// How long a device buffer waits for the feeder at most, and all of one
// input's device buffers together: a feeder that is late (or a listener that
// seeks at each end notice, refilling for ever) costs a few milliseconds, not
// a second. The callback then plays what the ring holds, as SDL's would.
constexpr auto kLongestWait = std::chrono::milliseconds(2);
constexpr auto kWaitBudget = std::chrono::milliseconds(4);
// Mostly low rates: a stream's ring and carry-over hold a second each, made
// afresh at every Open (1.5 MB each at 384 kHz in mono floats, some
// milliseconds an input), and small ones keep an input cheap.
constexpr uint32_t kRatesMostlyLow[] = {
    8000,  11025, 4000,  22050, 8000,  11025, 4000,  8000,   44100, 11025,  4000,  8000,  22050,
    11025, 4000,  8000,  48000, 11025, 4000,  8000,  22050,  11025, 4000,   1,     8000,  8000,
    11025, 4000,  7,     11025, 0,     44100, 8000,  11025,  4000,  22050,  8000,  11025, 4000,
    8000,  96000, 11025, 4000,  8000,  22050, 11025, 4000,   8000,  48000,  11025, 4000,  8000,
    22050, 11025, 4000,  1,     8000,  8000,  11025, 192000, 7,     384000, 0,     44100};

StreamFormat ReadFastFormat(Input& in) {
    return ReadFormat(in, kRatesMostlyLow, std::size(kRatesMostlyLow), true);
}

// The target's own operation: one device buffer played.
constexpr Operation kCallback = kTargetsOwn;

// One stream of the input: from an Open to the next (or the input's end).
struct Stream {
    StreamFormat format;          // the input's, of the frames it makes
    StreamFormat played;          // the open stream's, as its sound buffer was made
    std::vector<uint8_t> output;  // what the callbacks gave the device
    bool sought = false;          // a Seek dropped the ring's rest
    std::vector<size_t> seeks;    // where in the output each Seek was made
    bool mixed = false;           // played below full volume: bytes scaled, not the stream's
    int64_t lastPosition = INT64_MIN;
};

// The output with a silent sample frame where each Seek was made. The sound
// before a Seek and the sound after it may meet without silence between
// them; the reading places a stretch of sound in the stream as a whole, and
// must place each side on its own.
std::vector<uint8_t> OutputWithSeeksMarked(const Stream& s) {
    std::vector<uint8_t> marked;
    marked.reserve(s.output.size() + s.seeks.size() * s.played.BytesPerFrame());
    size_t from = 0;
    for (size_t i = 0; i < s.seeks.size(); ++i) {
        if (i > 0 && s.seeks[i] == s.seeks[i - 1]) continue;  // Seeks with nothing played between
        marked.insert(marked.end(), s.output.begin() + from, s.output.begin() + s.seeks[i]);
        marked.insert(marked.end(), s.played.BytesPerFrame(), s.played.SilenceByte());
        from = s.seeks[i];
    }
    marked.insert(marked.end(), s.output.begin() + from, s.output.end());
    return marked;
}

// The output holds the stream's bytes in order, none twice, silence around
// them; without a Seek, none lost between.
void CheckStream(const Stream& s, QueueSource& source) {
    if (s.mixed || s.output.empty()) return;
    // Frames of another format bring bytes that are not whole sample frames
    // of the stream (a reading by frames cannot place them), and that a float
    // stream's mix changes (infinities, NaN, -0): those streams are checked
    // for crashes and hangs only.
    if (!source.HandedOutOnly(s.played)) return;
    std::string why;
    if (StreamInOrder(OutputWithSeeksMarked(s), source.HandedOut(), s.played, s.sought, why)) return;
    // A finding says what it broke before it traps.
    std::fprintf(stderr, "fast fuzz target: %s\n", why.c_str());
    __builtin_trap();
}

// Plays one device buffer of `frames` sample frames, once the feeder has
// written what it plays (as SDL's thread would find it in steady play), or
// the input's time for waiting (`waitLeft`) is used up.
void PlayDeviceBuffer(AudioRendererSDL& renderer, Stream& s, uint32_t frames, Clock::duration& waitLeft) {
    // Held: the listener may open again (dropping the buffer) meanwhile.
    const boost::intrusive_ptr<Kestro::Testing::TestSoundBuffer> held = Peer::HeldBuffer(renderer);
    // Never bufferMutex, which SDL's thread does not take either: a refill
    // holds it while it waits in the ring's Lock for this very callback.
    const uint32_t half = Peer::ScheduledHalfBytes(renderer);
    if (!held || half == 0) return;
    SoundBufferSDL20& buffer = held->Real();
    const SoundFormat& f = SoundPeer::Format(buffer);
    s.played = StreamFormat{f.sampleType, f.bitsPerSample, static_cast<uint8_t>(f.channels), f.sampleRate};
    const size_t frameBytes = s.played.BytesPerFrame();
    std::vector<uint8_t> device(
        std::max<size_t>(1, std::min<size_t>(frames, kDeviceBufferBytes / frameBytes)) * frameBytes, 0xA5);
    if (renderer.IsPlaying() && waitLeft > Clock::duration::zero()) {
        // In steady play the half after the one playing is written (a
        // source that ran dry leaves halves of silence, written too); but a
        // listener that seeks at each end notice rewrites the ring for ever,
        // and then what this buffer plays is all there is to wait for. A
        // feeder that is late leaves the rest of the device buffer silent
        // (the buffer plays it later), as a late refill does.
        const uint64_t due = Peer::PlayedSinceRewrite(renderer) / half + 2;
        const auto bytes = static_cast<uint32_t>(device.size());
        const Clock::time_point start = Clock::now();
        WaitUntil(
            [&] {
                if (Peer::HalvesWritten(renderer) >= due || !renderer.IsPlaying() ||
                    SoundPeer::NextBytesReady(buffer, bytes))
                    return true;
                // The device's time runs faster here than the timer's: ticks
                // while it waits, as they would come before SDL's thread
                // reached the half.
                Peer::TickRefillTimer(renderer);
                return false;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min<Clock::duration>(waitLeft, kLongestWait)),
            std::chrono::microseconds(10));
        waitLeft -= Clock::now() - start;
    }
    held->Callback(device.data(), static_cast<int>(device.size()));
    s.output.insert(s.output.end(), device.begin(), device.end());
}

// Sound buffers without an SDL device: only PlayDeviceBuffer plays them.
boost::intrusive_ptr<Kestro::Testing::TestSoundLib> ManualSound() {
    using Kestro::Testing::TestSoundLib;
    return TestSoundLib::Make({TestSoundLib::Device::kNone});
}

void SetUpOnce() {
    // Keeps SDL's audio subsystem up between inputs (the session starts it
    // for the first renderer and stops it after the last).
    static const boost::intrusive_ptr<AudioRendererSDL> keeper = Peer::Make(ManualSound());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    Input in(data, size);
    Stream stream;
    stream.format = ReadFastFormat(in);
    const uint32_t firstCount = in.U16();
    QueueSource source;
    FuzzListener listener;
    listener.mode = in.Byte();
    (void)in.Byte();  // the renderer target's device byte: the same layout
    // A listener that seeks from inside the notice moves the clock back by itself.
    const bool seekingListener = listener.mode % 5 == 3;

    uint64_t budget = kInputBytes;
    // A frame of the input, shortened to what is left of the budget.
    uint64_t made = 0;  // frames made: each from a place of its own in the pattern
    auto frame = [&budget, &made](const StreamFormat& f, uint32_t count, bool withData) {
        const uint64_t perFrame = Kestro::Testing::Fuzz::FrameBytes(f, 1);
        if (perFrame != 0 && Kestro::Testing::Fuzz::FrameBytes(f, count) <= 0x7FFFFFFFu) {
            count = static_cast<uint32_t>(std::min<uint64_t>(count, budget / perFrame));
            budget -= Kestro::Testing::Fuzz::FrameBytes(f, count);
        }
        return MakeFrame(f, count, withData, ++made);
    };
    boost::intrusive_ptr<AudioRendererSDL> renderer = Peer::Make(ManualSound());
    listener.renderer = renderer.get();
    source.Push(frame(stream.format, firstCount, true));
    bool opened = renderer->Open(&source, &listener);
    Clock::duration waitLeft = kWaitBudget;
    for (size_t n = 0; n < kMaxOperations && !in.AtEnd(); ++n) {
        const uint8_t op = in.Byte() % kOperationCount;
        if (QueueFrame(op, in, source, stream.format, frame, ReadFastFormat)) continue;
        switch (op) {
            case kPlay:
                Require(renderer->Play());
                break;
            case kPause:
                renderer->Pause();
                break;
            case kSeek:
                renderer->Seek(static_cast<int64_t>(in.U64()));
                stream.sought = true;
                stream.seeks.push_back(stream.output.size());
                stream.lastPosition = INT64_MIN;
                break;
            case kSetVolume: {
                const int32_t volume = static_cast<int32_t>(in.U32());
                renderer->SetVolume(volume);
                Require(renderer->GetVolume() == volume);
                stream.mixed |= volume < 100;
                break;
            }
            case kGetPosition: {
                const int64_t position = renderer->GetPosition();
                // Never back in steady play.
                Require(seekingListener || position >= stream.lastPosition);
                stream.lastPosition = position;
                break;
            }
            case kIsPlaying:
                Require(opened || !renderer->IsPlaying());
                break;
            case kOpenAgain:
                CheckStream(stream, source);
                source.NewStreamFromNextCallHere();
                opened |= renderer->Open(&source, &listener);
                stream.output.clear();
                stream.sought = false;
                stream.seeks.clear();
                stream.lastPosition = INT64_MIN;
                break;
            case kCallback:
                PlayDeviceBuffer(*renderer, stream, kDeviceFrames >> (in.Byte() % 4), waitLeft);
                break;
            default:
                break;
        }
    }
    CheckStream(stream, source);
    renderer.reset();
    // The renderer goes (an end notice under way keeps it until it returns).
    Require(WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() <= 1; }, std::chrono::seconds(5),
                      std::chrono::microseconds(200)));
    source.Clear();
    return 0;
}
