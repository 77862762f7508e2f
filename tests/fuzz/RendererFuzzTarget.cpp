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
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing::Fuzz;
using Kestro::Testing::FakeAudioFrame;
using Kestro::Testing::StreamFormat;
using Kestro::Testing::WaitUntil;

constexpr size_t kMaxOperations = 96;
// All waits of one input together, so that an input costs milliseconds.
constexpr auto kWaitBudget = std::chrono::milliseconds(40);

// The target's own operation: the test thread waits a little.
constexpr Operation kWait = kTargetsOwn;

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
        const auto make = [seed = static_cast<uint8_t>(n)](const StreamFormat& f, uint32_t count,
                                                           bool withData) {
            return MakeFrame(f, count, withData, seed);
        };
        if (QueueFrame(op, in, source, format, make, [](Input& i) { return ReadFormat(i); })) continue;
        switch (op) {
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
