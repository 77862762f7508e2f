#pragma once
// The test seam of the renderer's sound library: tests link
// ControlledSoundLib.cpp, whose CreateSoundLib() hands the renderer a library
// that wraps the real SDL 2 sound output and can be told to fail, and that
// counts and records what the renderer asks of it.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"

namespace Kestro::Testing {

// Switches and counters shared by every controlled library of the process.
struct SoundControls {
    static SoundControls& Get();
    // Clears every switch and counter; call at the start of a test.
    void Reset();

    std::atomic<bool> failLib{false};     // CreateSoundLib returns empty
    std::atomic<bool> failBuffer{false};  // CreateSoundBuffer returns empty
    std::atomic<bool> failLock{false};    // Lock returns 1

    std::atomic<int> buffersCreated{0};
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    std::atomic<int> clearLocks{0};
    std::atomic<int> plays{0};
    std::atomic<int> stops{0};
    std::atomic<int> lastVolume{-1000};  // last SetVolume argument

    // The last request, copied (guarded by mutex).
    std::mutex mutex;
    Player::SoundBufferDesc lastDesc{};
    Player::SoundFormat lastFormat{};
};

// Forwards every operation to a real SoundBufferSDL20.
class ControlledSoundBuffer : public Player::ISoundBuffer {
public:
    explicit ControlledSoundBuffer(boost::intrusive_ptr<Player::SoundBufferSDL20> real)
        : inner(std::move(real)) {}

    void SetCurrentPosition(uint32_t offset) override { inner->SetCurrentPosition(offset); }
    int32_t SetVolume(int32_t volume) override {
        SoundControls::Get().lastVolume = volume;
        return inner->SetVolume(volume);
    }
    int32_t Play(uint32_t flags) override {
        ++SoundControls::Get().plays;
        return inner->Play(flags);
    }
    void Stop() override {
        ++SoundControls::Get().stops;
        inner->Stop();
    }
    bool IsPlaying() override { return inner->IsPlaying(); }
    int32_t GetCurrentPosition(uint32_t* position) override { return inner->GetCurrentPosition(position); }
    int32_t Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) override {
        ++SoundControls::Get().locks;
        if (SoundControls::Get().failLock) return 1;
        const int32_t result = inner->Lock(offset, bytes, data, length);
        if (result == 0) ringBase = static_cast<uint8_t*>(*data) - offset;
        return result;
    }
    int32_t Unlock(void* data, uint32_t bytes) override {
        ++SoundControls::Get().unlocks;
        return inner->Unlock(data, bytes);
    }
    void ClearLocks() override {
        ++SoundControls::Get().clearLocks;
        inner->ClearLocks();
    }
    int32_t GetPlayedBytes(uint64_t* played) override { return inner->GetPlayedBytes(played); }
    void SetPlayedNotice(const Player::PlayedNotice* notice) override { inner->SetPlayedNotice(notice); }
    void NoticeWhenPlayed(uint64_t played) override { inner->NoticeWhenPlayed(played); }
    bool IsDeviceLost() override { return inner->IsDeviceLost(); }
    void RequestReopen() override { inner->RequestReopen(); }

    // The ring's bytes [offset, offset + n), once the ring has been locked.
    std::vector<uint8_t> Ring(uint32_t offset, uint32_t n) const {
        const uint8_t* base = ringBase.load();
        if (base == nullptr) return {};
        return std::vector<uint8_t>(base + offset, base + offset + n);
    }
    Player::SoundBufferSDL20& Real() { return *inner; }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~ControlledSoundBuffer() override = default;
    boost::intrusive_ptr<Player::SoundBufferSDL20> inner;
    std::atomic<uint8_t*> ringBase{nullptr};  // written by Lock, read by tests
    RefCountImpl refCount;
};

class ControlledSoundLib : public Player::ISoundLib {
public:
    int32_t Initialize() override { return 0; }
    boost::intrusive_ptr<Player::ISoundBuffer> CreateSoundBuffer(
        const Player::SoundBufferDesc* desc) override;

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~ControlledSoundLib() override = default;
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
