// Fuzz target: an input describes a stream's first frame format, a sequence
// of frames (sizes, missing data, other formats, impossible counts) and host
// calls in between, and drives one renderer through the plugin on SDL's disk
// driver running flat out. A crash, a sanitizer report, a hang (libFuzzer's
// -timeout) or a broken promise below (a trap) is a finding.
//
// Input layout (missing bytes read as 0):
//   [0] sample type (low 3 bits; 4..7 are no real type)   [1] bits selector
//   [2] channel count (any byte)   [3] rate selector (+4 bytes when raw)
//   [+2] first frame's sample count   [+1] listener behaviour
//   then operations, one byte each plus its arguments, until the input ends.
//
// Built two ways: with clang's libFuzzer (KESTRO_FUZZ, scripts/run-fuzz.sh),
// and into a normal test that replays the committed corpus.
#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "runtime/IAudioFrameSource.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using Kestro::Testing::FakeAudioFrame;
using Kestro::Testing::StreamFormat;
using Kestro::Testing::WaitUntil;

// Frames hold at most this many bytes of real data, so one input stays small.
constexpr uint64_t kMaxFrameBytes = 1u << 20;
constexpr size_t kMaxOperations = 96;
// All waits of one input together, so that an input costs milliseconds.
constexpr auto kWaitBudget = std::chrono::milliseconds(40);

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
uint32_t BitsFor(uint32_t type) {
    const SampleFormatRow* const row = FindSampleFormat(type);
    return row != nullptr ? row->bitsPerSample : 32;
}

StreamFormat ReadFormat(Input& in) {
    StreamFormat f;
    f.sampleType = in.Byte() & 7u;
    const uint8_t bits = in.Byte();
    // Mostly the type's own width; the high bit gives any width at all.
    f.bitsPerSample = bits & 0x80 ? bits & 0x7Fu : BitsFor(f.sampleType);
    f.channels = in.Byte();
    // High rates first: closing SDL's device waits two device buffers (11 ms
    // at 192 kHz, 46 ms at 44.1 kHz), which is most of an input's cost.
    static const uint32_t rates[] = {192000, 96000, 48000, 384000, 44100, 8000, 11025, 22050, 4000, 1, 7, 0};
    const uint8_t rate = in.Byte();
    f.sampleRate = rate < 250 ? rates[rate % std::size(rates)] : in.U32();
    return f;
}

// The bytes a frame of `count` sample frames of `f` holds, as the renderer counts them.
uint64_t FrameBytes(const StreamFormat& f, uint64_t count) {
    return count * (f.bitsPerSample / 8) * f.channels;
}

// A frame with real data, shortened to kMaxFrameBytes; or, when its claimed
// length is beyond any 32-bit length, one that claims it over a few bytes (the
// renderer must skip such a frame unread).
boost::intrusive_ptr<IAudioFrame> MakeFrame(const StreamFormat& f, uint32_t count, bool withData,
                                            uint8_t seed) {
    const uint64_t perFrame = FrameBytes(f, 1);
    if (FrameBytes(f, count) > 0x7FFFFFFFu)
        return FakeAudioFrame::Make(f, count, std::vector<uint8_t>(64, seed), withData);
    if (FrameBytes(f, count) > kMaxFrameBytes)
        count = static_cast<uint32_t>(perFrame ? kMaxFrameBytes / perFrame : 0);
    std::vector<uint8_t> bytes(FrameBytes(f, count));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return FakeAudioFrame::Make(f, count, std::move(bytes), withData);
}

// Hands out the frames the input queued, then empty answers. Thread-safe.
class QueueSource : public IAudioFrameSource {
public:
    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (frames.empty()) return nullptr;
        boost::intrusive_ptr<IAudioFrame> f = std::move(frames.front());
        frames.pop_front();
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

    KESTRO_IMPLEMENT_REFCOUNT

private:
    std::mutex mutex;
    std::deque<boost::intrusive_ptr<IAudioFrame>> frames;  // guarded by mutex; null entries answer empty
    RefCountImpl refCount;
};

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
void Require(bool promise) {
    if (!promise) __builtin_trap();
}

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
    kWait,
    kOperationCount
};

void SetUpOnce() {
    static const bool done = [] {
        Testing::SetEnv("SDL_AUDIODRIVER", "disk");
        Testing::SetEnv("SDL_DISKAUDIOFILE", Testing::NullDevicePath());
        Testing::SetEnv("SDL_DISKAUDIODELAY", "0");
        return true;
    }();
    (void)done;
    // A device that is never opened keeps SDL's audio subsystem up between
    // inputs, so that each input does not pay for its start.
    static boost::intrusive_ptr<IAudioOutputDevice> keeper = CreateAudioOutputDevice();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    Input in(data, size);
    const StreamFormat format = ReadFormat(in);
    const uint32_t firstCount = in.U16();
    QueueSource source;
    FuzzListener listener;
    listener.mode = in.Byte();

    boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
    boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
    boost::intrusive_ptr<IAudioRendererControl> control = device->GetRendererControl();
    if (in.Byte() & 1) device.reset();  // the interfaces keep the renderer alive
    listener.renderer = renderer.get();

    source.Push(MakeFrame(format, firstCount, true, 1));
    bool everOpened = renderer->Open(&source, &listener);
    bool negativeSeek = false;
    // A listener that only counts or reads the position changes no state from
    // the feeder thread, so the host's own calls decide what must hold.
    const bool quietListener = listener.mode % 5 == 0 || listener.mode % 5 == 4;
    // After Open or Pause, until the next Play: stopped, and the position
    // stands still (what it stood at, once read).
    bool stopped = true;
    bool havePosition = false;
    int64_t stoppedAt = 0;
    auto waited = std::chrono::microseconds(0);
    for (size_t n = 0; n < kMaxOperations && !in.AtEnd(); ++n) {
        const uint8_t op = in.Byte() % kOperationCount;
        const uint8_t seed = static_cast<uint8_t>(n);
        switch (op) {
            case kFrame:
                source.Push(MakeFrame(format, in.U16(), true, seed));
                break;
            case kFrameWithoutData:
                source.Push(MakeFrame(format, in.U16(), false, seed));
                break;
            case kFrameOfZeroSamples:
                source.Push(MakeFrame(format, 0, true, seed));
                break;
            case kEmptyAnswer:
                source.Push(nullptr);
                break;
            case kFrameInOtherFormat: {
                const StreamFormat other = ReadFormat(in);
                source.Push(MakeFrame(other, in.U16(), true, seed));
                break;
            }
            case kHugeFrame:
                source.Push(MakeFrame(format, in.U32(), in.Byte() & 1, seed));
                break;
            case kPlay:
                Require(renderer->Play());
                stopped = havePosition = false;
                break;
            case kPause:
                renderer->Pause();
                if (!stopped) stopped = true, havePosition = false;
                break;
            case kSeek: {
                const int64_t time = static_cast<int64_t>(in.U64());
                negativeSeek |= time < 0;
                renderer->Seek(time);
                havePosition = false;
                break;
            }
            case kSetVolume: {
                const int32_t volume = static_cast<int32_t>(in.U32());
                control->SetVolume(volume);
                Require(control->GetVolume() == volume);
                break;
            }
            case kGetPosition: {
                const int64_t position = renderer->GetPosition();
                // Without a negative Seek, the clock and its base are never negative.
                Require(negativeSeek || position >= 0);
                if (quietListener && stopped) {
                    // A stopped renderer repeats its position.
                    Require(!havePosition || position == stoppedAt);
                    stoppedAt = position;
                    havePosition = true;
                }
                break;
            }
            case kIsPlaying: {
                const bool playing = renderer->IsPlaying();
                // No stream was ever opened: nothing can play.
                Require(everOpened || !playing);
                Require(!(quietListener && stopped) || !playing);
                break;
            }
            case kOpenAgain:
                everOpened |= renderer->Open(&source, &listener);
                stopped = true;
                havePosition = false;
                break;
            case kWait: {
                const auto wait = std::chrono::microseconds(500 * (in.Byte() % 16));
                if (waited + wait <= kWaitBudget) {
                    std::this_thread::sleep_for(wait);
                    waited += wait;
                }
                break;
            }
            default:
                break;
        }
    }
    // The last references go here. An end notice under way keeps the
    // renderer until it returns, so the source and the listener (on this
    // stack) stay until the session counts the device gone: only the keeper left.
    renderer.reset();
    control.reset();
    device.reset();
    // A renderer that never goes is a finding.
    Require(WaitUntil([] { return SDLManager::Get().GetAudioDeviceCount() <= 1; }, std::chrono::seconds(5),
                      std::chrono::microseconds(200)));
    source.Clear();
    return 0;
}
