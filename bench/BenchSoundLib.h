#pragma once
// The renderer's sound library in the benchmark programs: it hands the
// renderer the real SDL 2 sound output (SoundBufferSDL20), and optionally
//
// - taps the device: SDL's legacy device is reopened with a callback that
//   runs the buffer's own callback and then shows the bytes it produced to a
//   DeviceObserver, so a program sees exactly what the device was handed
//   (and what the disk driver writes), callback by callback;
// - keeps the device quiet: SDL's audio thread is paused, so only the program
//   itself calls the buffer's callback (for white-box timing).
//
// Settings are read by CreateSoundBuffer, so set them before Open. One open
// buffer at a time, as SDL's legacy device allows.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Bench {

// Sees every device buffer right after the sound buffer's callback wrote it,
// with the moment SDL asked for it (before the callback ran). Called on SDL's
// audio thread with SDL's audio lock held: no allocation, no blocking call.
class DeviceObserver {
public:
    virtual void OnDeviceBytes(const uint8_t* stream, uint32_t length,
                               std::chrono::steady_clock::time_point requested) noexcept = 0;

protected:
    ~DeviceObserver() = default;
};

struct BenchSoundSettings {
    static BenchSoundSettings& Get();

    // Any thread, before Open; the observer must outlive the buffer.
    std::atomic<DeviceObserver*> observer{nullptr};
    // Any thread, before Open: pause SDL's audio thread once the buffer is made.
    std::atomic<bool> quietDevice{false};
};

// Forwards every operation to the real buffer.
class BenchSoundBuffer final : public Player::ISoundBuffer {
public:
    BenchSoundBuffer(boost::intrusive_ptr<Player::SoundBufferSDL20> real, const Player::SoundFormat& format);

    void SetCurrentPosition(uint32_t offset) override { inner->SetCurrentPosition(offset); }
    int32_t SetVolume(int32_t volume) override { return inner->SetVolume(volume); }
    int32_t Play(uint32_t flags) override { return inner->Play(flags); }
    void Stop() override { inner->Stop(); }
    bool IsPlaying() override { return inner->IsPlaying(); }
    int32_t GetCurrentPosition(uint32_t* position) override { return inner->GetCurrentPosition(position); }
    int32_t Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) override {
        return inner->Lock(offset, bytes, data, length);
    }
    int32_t Unlock(void* data, uint32_t bytes) override { return inner->Unlock(data, bytes); }
    void ClearLocks() override { inner->ClearLocks(); }
    int32_t GetPlayedBytes(uint64_t* played) override { return inner->GetPlayedBytes(played); }
    void SetPlayedNotice(const Player::PlayedNotice* notice) override { inner->SetPlayedNotice(notice); }
    void NoticeWhenPlayed(uint64_t played) override { inner->NoticeWhenPlayed(played); }
    bool IsDeviceLost() override { return inner->IsDeviceLost(); }
    void RequestReopen() override { inner->RequestReopen(); }

    Player::SoundBufferSDL20& Real() { return *inner; }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~BenchSoundBuffer() override;
    // SDL's callback while the device is tapped (user data = this buffer).
    static void TapCallback(void* userdata, uint8_t* stream, int length);

    boost::intrusive_ptr<Player::SoundBufferSDL20> inner;
    DeviceObserver* observer = nullptr;  // fixed at construction; null: not tapped
    bool tapped = false;                 // fixed at construction: the device runs TapCallback
    RefCountImpl refCount;
};

class BenchSoundLib final : public Player::ISoundLib {
public:
    int32_t Initialize() override { return 0; }
    boost::intrusive_ptr<Player::ISoundBuffer> CreateSoundBuffer(
        const Player::SoundBufferDesc* desc) override;

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~BenchSoundLib() override = default;
    RefCountImpl refCount;
};

}  // namespace Kestro::Bench
