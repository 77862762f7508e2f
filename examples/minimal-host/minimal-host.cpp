// A whole host: two seconds of a 440 Hz tone, 16-bit stereo at 44 100 Hz,
// through the library linked at build time, printing the clock as it goes.
// Exits 0 once the renderer has said that everything was heard, 1 when there
// is no sound output, no device takes the stream or the end does not come
// within 10 s. SDL picks the device as always (SDL_AUDIODRIVER).
#include <Player/Renderers/AudioRendererSDL/DeviceAudioError.h>
#include <Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h>
#include <runtime/RefCountImpl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace Kestro;
using namespace Kestro::Player;

constexpr uint32_t kRate = 44100;
constexpr double kTwoPi = 6.283185307179586;

// One frame of 16-bit stereo PCM.
class ToneFrame : public IAudioFrame {
public:
    ToneFrame(uint32_t first, uint32_t count) : samples(count * 2) {
        for (uint32_t i = 0; i < count; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(kTwoPi * 440 * (first + i) / kRate));
            samples[2 * i] = samples[2 * i + 1] = v;
        }
        data = reinterpret_cast<uint8_t*>(samples.data());
    }
    // AddRef, GetRefCount and Release over refCount.
    KESTRO_IMPLEMENT_REFCOUNT

    int64_t GetTimestamp() override { return 0; }
    uint32_t GetSampleRate() override { return kRate; }
    uint32_t GetSampleCount() override { return static_cast<uint32_t>(samples.size() / 2); }
    uint32_t GetChannelCount() override { return 2; }
    bool GetFormat(AudioFormatInfo& info) override {
        info = {kRate, 0, &format, &layout};
        return true;
    }
    uint8_t** GetData() override { return &data; }

private:
    RefCountImpl refCount;
    std::vector<int16_t> samples;
    uint8_t* data;
    AudioSampleFormat format{kSampleTypeS16, 16};
    AudioChannelLayout layout{0, 2};
};

// Two seconds in frames of 1024 sample frames, then nothing. Called on the
// renderer's feeder thread: it must not block; an empty pointer means
// "nothing yet" and the renderer asks again.
class ToneSource : public IAudioFrameSource {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    boost::intrusive_ptr<IAudioFrame> GetNextFrame() override {
        if (next >= 2 * kRate) return {};
        boost::intrusive_ptr<IAudioFrame> frame(new ToneFrame(next, 1024));
        next += 1024;
        return frame;
    }

private:
    RefCountImpl refCount;
    uint32_t next = 0;
};

// Told on the feeder thread once everything handed out has been heard (and
// again about every half second while the renderer plays on); wakes main.
class EndNotice : public IPlaybackEndListener {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    void OnPlaybackEnd() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        woken.notify_all();
    }
    // True once the end was told, waiting for it at most `bound`.
    bool WaitFor(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return woken.wait_for(lock, bound, [this] { return ended; });
    }

private:
    RefCountImpl refCount;
    std::mutex mutex;
    std::condition_variable woken;
    bool ended = false;
};

int main() {
    // The renderer holds the source and the listener as plain pointers:
    // they must outlive it.
    boost::intrusive_ptr<ToneSource> source(new ToneSource);
    boost::intrusive_ptr<EndNotice> end(new EndNotice);
    bool ended = false;
    try {
        boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        if (!renderer->Open(source.get(), end.get())) {
            std::fprintf(stderr, "minimal-host: no sound device took the stream\n");
            return 1;
        }
        device->GetRendererControl()->SetVolume(80);
        renderer->Play();
        // The clock, in microseconds, every 100 ms until the end (at most 10 s).
        for (int i = 0; i < 100 && !ended; ++i) {
            std::printf("\r%.1f s", renderer->GetPosition() / 1e6);
            std::fflush(stdout);
            ended = end->WaitFor(std::chrono::milliseconds(100));
        }
        // Past the end it stands at the length of what was played.
        std::printf("\r%.1f s\n", renderer->GetPosition() / 1e6);
    } catch (const DeviceAudioError& error) {  // no SDL audio to be had
        std::fprintf(stderr, "minimal-host: %s\n", error.what());
        return 1;
    }  // the last references go: playback stops and SDL's device closes
    if (!ended) {
        std::fprintf(stderr, "minimal-host: the end did not come\n");
        return 1;
    }
    return 0;
}
