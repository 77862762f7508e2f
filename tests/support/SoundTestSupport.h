#pragma once
// Shared pieces of the sound output tests: a fixture that starts SDL's audio
// subsystem on the disk driver with a recording file of its own, buffers made
// through the real sound library, and a way to run the buffer's callback on
// the test thread exactly as SDL's audio thread runs it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/SampleFormatTable.h"
#include "Player/Renderers/AudioRendererSDL/sound/SingleDevice.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundLibSDL20.h"
#include "tests/support/DiskRecording.h"
#include "tests/support/StreamFormat.h"

namespace Kestro::Player {

// Lets test failures show regions readably.
inline std::ostream& operator<<(std::ostream& out, const SoundBufferSDL20::LockRegion& r) {
    return out << "[" << r.start << "," << r.end
               << (r.state == SoundBufferSDL20::kReady ? " ready)" : " locked)");
}

}  // namespace Kestro::Player

namespace Kestro::Testing {

using Player::SoundBufferSDL20;
using Region = SoundBufferSDL20::LockRegion;
using BufferPtr = boost::intrusive_ptr<SoundBufferSDL20>;

// SDL's disk driver asks for this many sample frames per callback.
constexpr uint32_t kDeviceFrames = 1024;

inline SDL_AudioFormat SdlFormat(const StreamFormat& f) {
    return Player::FindSampleFormat(f.sampleType)->sdlFormat;
}

// Starts SDL's audio subsystem on the disk driver for each test, recording
// into a fresh file that is removed afterwards.
class SoundTest : public ::testing::Test {
protected:
    // Milliseconds the disk driver waits per callback; small, so that tests
    // run fast and files stay small.
    virtual int DiskDelayMs() const { return 5; }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name() + ".raw";
        for (char& c : name)
            if (c == '/') c = '_';
        recording = TempPath(name);
        UseDiskDriver(recording, DiskDelayMs());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }

    void TearDown() override {
        WaitForDeviceJobs();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::remove(recording.c_str());
    }

    // A buffer made through the sound library, as the renderer makes it.
    BufferPtr MakeBuffer(const StreamFormat& format, uint32_t ringBytes) {
        Player::SoundFormat sf = ToSoundFormat(format);
        Player::SoundBufferDesc desc{1, ringBytes, &sf};
        boost::intrusive_ptr<Player::ISoundLib> lib(new Player::SoundLibSDL20());
        boost::intrusive_ptr<Player::ISoundBuffer> buffer = lib->CreateSoundBuffer(&desc);
        return BufferPtr(static_cast<SoundBufferSDL20*>(buffer.get()));
    }

    // Releases the buffer (closing SDL's device, which flushes the disk
    // driver's file) and returns what the device played.
    std::vector<uint8_t> CloseAndReadRecording(BufferPtr& buffer) {
        buffer.reset();
        WaitForDeviceJobs();
        return ReadFile(recording);
    }

    // On a loaded machine a close may be taken for one on a hung server and
    // left to the device's worker: the file is whole, and the next test's
    // open finds the device free, only once the worker is done.
    static void WaitForDeviceJobs() {
        auto done = std::make_shared<std::promise<void>>();
        Player::SingleDevice::Get().AfterJobs([done] { done->set_value(); });
        EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the device's worker is still busy";
    }

    std::string recording;
};

// Locks [offset, offset + bytes), copies `bytes` of `source` in and unlocks.
inline void WriteSpan(SoundBufferSDL20& buffer, uint32_t offset, const uint8_t* source, uint32_t bytes) {
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(buffer.Lock(offset, bytes, &data, &length), 0) << "Lock(" << offset << ", " << bytes << ")";
    ASSERT_EQ(length, bytes);
    std::memcpy(data, source, bytes);
    ASSERT_EQ(buffer.Unlock(data, length), 0);
}

inline uint32_t Cursor(SoundBufferSDL20& buffer) {
    uint32_t position = 0xFFFFFFFF;
    EXPECT_EQ(buffer.GetCurrentPosition(&position), 0);
    return position;
}

// Runs one callback of `length` bytes on this thread as SDL's audio thread
// runs it (SDL's audio lock held), with the buffer playing for that callback
// and stopped again afterwards if it was stopped before. Meant for rings no
// longer than the device's own requests (1024 frames): SDL's callbacks then
// leave the ring, cursor and regions alone even while the buffer plays.
// Play and Stop are called outside SDL's lock, as a writer calls them (they
// take the device mutex before it). Returns the stream, which starts out as
// 0xA5 garbage.
inline std::vector<uint8_t> RunCallback(SoundBufferSDL20& buffer, uint32_t length) {
    std::vector<uint8_t> stream(length, 0xA5);
    const bool wasPlaying = buffer.IsPlaying();
    buffer.Play(1);
    SDL_LockAudio();
    SoundBufferSDL20::AudioCallback(&buffer, stream.data(), static_cast<int>(length));
    SDL_UnlockAudio();
    if (!wasPlaying) buffer.Stop();
    return stream;
}

// As RunCallback, with the buffer left stopped.
inline std::vector<uint8_t> RunStoppedCallback(SoundBufferSDL20& buffer, uint32_t length) {
    std::vector<uint8_t> stream(length, 0xA5);
    SDL_LockAudio();
    SoundBufferSDL20::AudioCallback(&buffer, stream.data(), static_cast<int>(length));
    SDL_UnlockAudio();
    return stream;
}

// What SDL_MixAudio makes of `source` mixed onto silence at `volume`.
inline std::vector<uint8_t> MixedOntoSilence(const StreamFormat& format, const std::vector<uint8_t>& source,
                                             int volume) {
    std::vector<uint8_t> out(source.size(), format.SilenceByte());
    SDL_MixAudioFormat(out.data(), source.data(), SdlFormat(format), static_cast<Uint32>(source.size()),
                       volume);
    return out;
}

}  // namespace Kestro::Testing
