#pragma once
// A renderer on a sound library of its own (TestSoundLib, `sound`) for each
// test, with a check afterwards that no frame stayed referenced and that the
// SDL session counts no device.
//
//   TEST_F(RendererFixture, Something) {
//       ScriptedSource source(S16(2, 8000), {Frames(1000, 4)});
//       ASSERT_TRUE(OpenOn(source));
//       sound->failLock = true;
//       ...
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "runtime/SDLManager.h"
#include "tests/support/FakeAudioFrame.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/RendererTestKit.h"
// Its step helpers leave the optional format to its default initializer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "tests/support/ScriptedSource.h"
#pragma GCC diagnostic pop
#include "tests/support/TestPlatform.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

class RendererFixture : public ::testing::Test {
protected:
    // Nothing of these tests is recorded: SDL's dummy driver paces the
    // callback in real time and writes nowhere. Read when the SDL session
    // starts its audio subsystem, at the first renderer.
    static void SetUpTestSuite() { Testing::SetEnv("SDL_AUDIODRIVER", "dummy"); }

    void SetUp() override {
        framesBefore = FakeAudioFrame::Alive().load();
        MakeRenderer();
    }

    void TearDown() override {
        ReleaseRenderer();
        EXPECT_EQ(FakeAudioFrame::Alive().load(), framesBefore) << "a frame is still referenced";
        EXPECT_EQ(Player::SDLManager::Get().GetAudioDeviceCount(), 0);
    }

    // A fresh renderer on a fresh library, in place of the test's (made
    // before the old one goes, so that the SDL session stays up).
    void MakeRenderer() {
        sound = TestSoundLib::Make();
        renderer = Peer::Make(sound);
    }

    // Drops the renderer and waits until the SDL session no longer counts
    // it: a close that looked stuck (no callback for a while, as on a loaded
    // machine) is left to the device's worker, and only once it is done is
    // SDL's device closed and its recording complete.
    void ReleaseRenderer() {
        renderer.reset();
        WaitUntil([] { return Player::SDLManager::Get().GetAudioDeviceCount() == 0; },
                  std::chrono::seconds(10));
    }

    bool OpenOn(Player::IAudioFrameSource& source) { return renderer->Open(&source, &listener); }
    TestSoundBuffer* Buffer() { return Peer::Buffer(*renderer); }

    RecordingListener listener;
    boost::intrusive_ptr<TestSoundLib> sound;
    boost::intrusive_ptr<Player::AudioRendererSDL> renderer;
    int framesBefore = 0;
};

// A source that hands out the frames it was given, in order, then empty
// pointers; for frames no pattern source makes (formats that cannot be
// played, counts their data does not hold). Test thread only.
class FrameQueue : public Player::IAudioFrameSource {
public:
    explicit FrameQueue(std::vector<boost::intrusive_ptr<Player::IAudioFrame>> list)
        : frames(std::move(list)) {}
    boost::intrusive_ptr<Player::IAudioFrame> GetNextFrame() override {
        if (next >= frames.size()) return nullptr;
        return std::move(frames[next++]);
    }
    KESTRO_IMPLEMENT_REFCOUNT

private:
    std::vector<boost::intrusive_ptr<Player::IAudioFrame>> frames;
    size_t next = 0;
    RefCountImpl refCount;
};

// A blob maker that never has storage to give.
inline boost::intrusive_ptr<IBlob> NoBlob(uint64_t) { return {}; }

}  // namespace Kestro::Testing
