// The volume a host reads back is the volume that plays, however many host
// threads set it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "Player/Renderers/AudioRendererSDL/sound/MixVolume.h"
#include "tests/support/RendererFixture.h"
#include "tests/support/SoundBufferPeer.h"

namespace {

using namespace Kestro;
using namespace Kestro::Player;
using namespace Kestro::Testing;

using VolumeTest = RendererFixture;

// Each round, two threads set different volumes at the same moment; once both
// calls have returned, GetVolume must give the volume that plays.
TEST_F(VolumeTest, ConcurrentSetVolumeLeavesGetVolumeAgreeingWithWhatPlays) {
    ScriptedSource source(S16(2, 8000), {Frames(800, 3)});
    ASSERT_TRUE(OpenOn(source));
    TestSoundBuffer* const buffer = Buffer();
    constexpr int kRounds = 20000;
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    auto setter = [&](uint32_t seed) {
        std::mt19937 random(seed);
        for (int r = 1; r <= kRounds; ++r) {
            const int32_t volume = static_cast<int32_t>(random() % 101);
            // Yielding: on a machine with fewer cores than spinning threads
            // the one that has work to do must get the CPU.
            while (round.load() < r) std::this_thread::yield();
            renderer->SetVolume(volume);
            done.fetch_add(1);
        }
    };
    std::thread a(setter, 1u);
    std::thread b(setter, 2u);
    int disagreements = 0;
    for (int r = 1; r <= kRounds; ++r) {
        done.store(0);
        round.store(r);
        while (done.load() < 2) std::this_thread::yield();
        if (MixVolumeFor(renderer->GetVolume()) != SoundPeer::MixVolume(buffer->Real())) ++disagreements;
    }
    a.join();
    b.join();
    EXPECT_EQ(disagreements, 0) << "in " << kRounds << " rounds";
}

}  // namespace
