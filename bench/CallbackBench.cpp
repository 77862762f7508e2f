// The sound buffer's audio callback against the floor of the same work done
// bare: one SDL_MixAudio of the same bytes into a cleared buffer.
//
//   bench-callback [--benchmark_repetitions=5] [google benchmark flags]
//
// Both sides walk a ring of one second of audio, 1024 sample frames per
// request, split at the ring's end exactly as the callback splits it, so the
// only difference between them is the callback's own bookkeeping (the
// readiness scan, the clean-up of played regions, the cursor). SDL's own audio
// thread is paused (SDL_PauseAudio(1)) so that the benchmark thread is the
// only one calling the callback; the ring's halves are written again through
// Lock/Unlock, with the timer paused, each time the callback has played one.
// The floors pause the timer at the same points, so they carry the same
// measuring overhead. A second floor, BM_BareCopy, is a plain memcpy of the
// same bytes: the least any callback can do. BM_FullVolume<path> is the
// callback's copy at full volume alone (FullVolumeCopy), on each path the CPU
// runs, over the same bytes: the float loop's own cost against memcpy.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/FullVolumeCopy.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"
#include "bench/RatioReporter.h"
#include "tests/support/SoundBufferPeer.h"
#include "tests/support/StreamFormat.h"

namespace {

using Kestro::Player::FullVolumeCopy;
using Kestro::Player::SoundBufferDesc;
using Kestro::Player::SoundBufferSDL20;
using Kestro::Player::SoundFormat;
using Kestro::Testing::SoundPeer;
using Kestro::Testing::StreamFormat;
using Kestro::Testing::ToSoundFormat;

constexpr uint32_t kDeviceFrames = 1024;
constexpr uint32_t kRate = 44100;

// A stopped buffer of one second in `f` whose SDL device runs but never calls
// the callback itself, and how both sides walk it: the ring's bytes, its
// half, one request of kDeviceFrames, and the pattern that fills it. The
// buffer is empty (and the benchmark skipped) if SDL refuses the format.
struct Walk {
    boost::intrusive_ptr<SoundBufferSDL20> buffer;
    uint32_t ring;
    uint32_t half;
    uint32_t request;
    std::vector<uint8_t> pattern;
};
Walk OpenWalk(benchmark::State& state, const StreamFormat& f) {
    SoundFormat format = ToSoundFormat(f);
    SoundBufferDesc desc{1, format.bytesPerSecond, &format};
    Walk walk{SoundBufferSDL20::Create(desc), format.bytesPerSecond, format.bytesPerSecond / 2,
              kDeviceFrames * format.blockAlign, Kestro::Testing::MakePattern(f, 0, f.sampleRate)};
    if (walk.buffer)
        SDL_PauseAudio(1);
    else
        state.SkipWithError("SDL refused the format");
    return walk;
}

// Writes [offset, offset + bytes) with the pattern and marks it ready.
bool WriteSpan(SoundBufferSDL20& buffer, uint32_t offset, uint32_t bytes,
               const std::vector<uint8_t>& pattern) {
    void* data = nullptr;
    uint32_t length = 0;
    if (buffer.Lock(offset, bytes, &data, &length) != 0) return false;
    std::memcpy(data, pattern.data() + offset, length);
    buffer.Unlock(data, length);
    return true;
}

// At `volume` 100 the callback copies; below it mixes with SDL_MixAudio.
void CallbackAt(benchmark::State& state, StreamFormat f, int32_t volume) {
    const auto [buffer, ring, half, request, pattern] = OpenWalk(state, f);
    if (!buffer) return;
    std::vector<uint8_t> stream(request);
    if (!WriteSpan(*buffer, 0, half, pattern) || !WriteSpan(*buffer, half, ring - half, pattern)) {
        state.SkipWithError("Lock failed");
        return;
    }
    buffer->SetVolume(volume);
    buffer->Play(1);
    uint32_t cursor = 0;
    const uint64_t starvedBefore = SoundPeer::Starved(*buffer);
    for (auto _ : state) {
        SoundBufferSDL20::AudioCallback(buffer.get(), stream.data(), static_cast<int>(request));
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
        uint32_t now = 0;
        buffer->GetCurrentPosition(&now);
        // A half that has been played out is forgotten: write it again, as
        // the renderer's feeder does, off the clock.
        const bool playedHalf0 = cursor < half && now >= half;
        const bool playedHalf1 = now < cursor;
        if (playedHalf0 || playedHalf1) {
            state.PauseTiming();
            if (playedHalf0) WriteSpan(*buffer, 0, half, pattern);
            if (playedHalf1) WriteSpan(*buffer, half, ring - half, pattern);
            state.ResumeTiming();
        }
        cursor = now;
    }
    buffer->Stop();
    if (SoundPeer::Starved(*buffer) != starvedBefore) state.SkipWithError("the callback starved");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request);
}

// The work done bare: SDL_MixAudio onto a cleared buffer, the least a
// callback can do (a memcpy of the same bytes), or the callback's copy at
// full volume on one path.
enum class Bare { kMix, kMemcpy, kFullVolume };
void BareWork(benchmark::State& state, StreamFormat f, Bare work, FullVolumeCopy::Path path) {
    const bool mix = work == Bare::kMix;
    const bool floats = f.sampleType == Kestro::Player::kSampleTypeF32;
    const uint32_t sampleBytes = static_cast<uint32_t>(f.bitsPerSample / 8);
    // Opens SDL's device in the format, which SDL_MixAudio mixes in.
    const auto [buffer, ring, half, request, pattern] = OpenWalk(state, f);
    if (!buffer) return;
    // The ring the work reads, its played halves written again off the
    // clock as the callback's are: both floors read bytes just written, as
    // the callback does.
    std::vector<uint8_t> source = pattern;
    std::vector<uint8_t> stream(request);
    const uint8_t silence = f.SilenceByte();
    uint32_t cursor = 0;
    for (auto _ : state) {
        if (mix) SDL_memset(stream.data(), silence, request);
        uint32_t done = 0;
        uint32_t next = cursor;
        while (done < request) {
            const uint32_t part = std::min(request - done, ring - next);
            if (mix)
                SDL_MixAudio(stream.data() + done, source.data() + next, part, SDL_MIX_MAXVOLUME);
            else if (work == Bare::kMemcpy)
                std::memcpy(stream.data() + done, source.data() + next, part);
            else
                FullVolumeCopy::CopyWith(path, stream.data() + done, source.data() + next, part, sampleBytes,
                                         floats, silence);
            next += part;
            if (next == ring) next = 0;
            done += part;
        }
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
        const bool playedHalf0 = cursor < half && next >= half;
        const bool playedHalf1 = next < cursor;
        if (playedHalf0 || playedHalf1) {
            state.PauseTiming();
            if (playedHalf0) std::memcpy(source.data(), pattern.data(), half);
            if (playedHalf1) std::memcpy(source.data() + half, pattern.data() + half, ring - half);
            state.ResumeTiming();
        }
        cursor = next;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request);
}

void BM_Callback(benchmark::State& state, StreamFormat f) { CallbackAt(state, f, 100); }
void BM_CallbackVolume99(benchmark::State& state, StreamFormat f) { CallbackAt(state, f, 99); }
void BM_BareMix(benchmark::State& state, StreamFormat f) {
    BareWork(state, f, Bare::kMix, FullVolumeCopy::Path::kPortable);
}
void BM_BareCopy(benchmark::State& state, StreamFormat f) {
    BareWork(state, f, Bare::kMemcpy, FullVolumeCopy::Path::kPortable);
}

std::string FullVolumeName(FullVolumeCopy::Path path) {
    std::string name = FullVolumeCopy::Name(path);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return "BM_FullVolume" + name;
}

}  // namespace

int main(int argc, char** argv) {
    // The device never plays (it is paused); dummy needs no file or server.
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "bench-callback: SDL audio: %s\n", SDL_GetError());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    const StreamFormat formats[] = {
        Kestro::Testing::U8(2, kRate),  Kestro::Testing::U8(8, kRate),  Kestro::Testing::S16(2, kRate),
        Kestro::Testing::S16(8, kRate), Kestro::Testing::S32(2, kRate), Kestro::Testing::S32(8, kRate),
        Kestro::Testing::F32(2, kRate), Kestro::Testing::F32(8, kRate),
    };
    for (const StreamFormat& f : formats) {
        benchmark::RegisterBenchmark(("BM_BareMix/" + f.Name()).c_str(), BM_BareMix, f);
        benchmark::RegisterBenchmark(("BM_BareCopy/" + f.Name()).c_str(), BM_BareCopy, f);
        benchmark::RegisterBenchmark(("BM_Callback/" + f.Name()).c_str(), BM_Callback, f);
        benchmark::RegisterBenchmark(("BM_CallbackVolume99/" + f.Name()).c_str(), BM_CallbackVolume99, f);
        if (f.sampleType != Kestro::Player::kSampleTypeF32) continue;
        for (FullVolumeCopy::Path path : FullVolumeCopy::kPaths) {
            if (!FullVolumeCopy::Runs(path)) continue;
            benchmark::RegisterBenchmark((FullVolumeName(path) + "/" + f.Name()).c_str(),
                                         [path](benchmark::State& state, StreamFormat g) {
                                             BareWork(state, g, Bare::kFullVolume, path);
                                         },
                                         f);
        }
    }
    std::vector<Kestro::Bench::RatioReporter::Pair> pairs = {{"BM_Callback", "BM_BareMix", 1.3},
                                                             {"BM_CallbackVolume99", "BM_BareMix", 1.3},
                                                             {"BM_Callback", "BM_BareCopy", 0}};
    for (FullVolumeCopy::Path path : FullVolumeCopy::kPaths)
        if (FullVolumeCopy::Runs(path)) pairs.push_back({FullVolumeName(path), "BM_BareCopy", 0});
    Kestro::Bench::RatioReporter reporter(pairs);
    std::printf("bench-callback: the callback copies at full volume on the %s path\n",
                FullVolumeCopy::Name(FullVolumeCopy::Best()));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}
