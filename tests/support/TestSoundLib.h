#pragma once
// The sound library that tests, fuzz targets and benchmarks hand the
// renderer (AudioRendererSDL's constructor) in place of the plugin's
// (CreateSoundLib). Its buffers are the real SDL 2 sound buffers
// (SoundBufferSDL20), wrapped so that the caller can
// - make a request fail: CreateSoundBuffer (failBuffer), a buffer's Lock
//   (failLock);
// - count what the renderer asks for, and read back its last request and
//   volume;
// - read the ring the renderer wrote (TestSoundBuffer::Ring);
// - see every device buffer the callback produced, as SDL's device is handed
//   it (a DeviceObserver);
// - run the callback itself: with SDL's audio thread paused (kQuiet), or with
//   no SDL device at all (kNone), through TestSoundBuffer::Callback.
//
//   const auto sound = TestSoundLib::Make();  // SDL's device plays
//   const auto renderer = Peer::Make(sound);
//   sound->failLock = true;                   // the next fill cannot have its half
//
// Each library has its own switches and counters; any thread reads and
// writes them.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/sound/ISoundLib.h"
#include "Player/Renderers/AudioRendererSDL/sound/SoundBufferSDL20.h"
#include "runtime/CheckedMutex.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Testing {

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

class TestSoundBuffer;

class TestSoundLib final : public Player::ISoundLib {
public:
    enum class Device {
        kPlaying,  // SDL's device plays each buffer, on the driver the caller chose
        kQuiet,    // SDL's device is opened with its audio thread paused: only the caller plays
        kNone,     // no SDL device (and no SDL lock): only the caller plays
    };
    struct Options {
        Device device = Device::kPlaying;
        // kPlaying only: shown every device buffer; must outlive the buffers.
        // SDL's one device plays one buffer at a time: the one made last.
        DeviceObserver* observer = nullptr;
    };
    static boost::intrusive_ptr<TestSoundLib> Make(const Options& options);
    static boost::intrusive_ptr<TestSoundLib> Make();  // kPlaying, no observer

    int32_t Initialize() override { return 0; }
    // Empty when desc or its format is missing, failBuffer is set, or the
    // real buffer refuses the format.
    boost::intrusive_ptr<Player::ISoundBuffer> CreateSoundBuffer(
        const Player::SoundBufferDesc* desc) override;

    // Clears every switch and counter.
    void Reset();
    // The last CreateSoundBuffer request, copied (zeros before the first).
    Player::SoundBufferDesc LastDesc();
    Player::SoundFormat LastFormat();

    std::atomic<bool> failBuffer{false};  // CreateSoundBuffer returns empty
    std::atomic<bool> failLock{false};    // a buffer's Lock returns 1

    std::atomic<int> buffersCreated{0};
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    std::atomic<int> clearLocks{0};
    std::atomic<int> plays{0};
    std::atomic<int> stops{0};
    std::atomic<int> lastVolume{-1000};  // a buffer's last SetVolume argument

    KESTRO_IMPLEMENT_REFCOUNT

private:
    explicit TestSoundLib(const Options& o) : options(o) {}
    ~TestSoundLib() override = default;

    const Options options;
    Player::CheckedMutex requestMutex;
    Player::SoundBufferDesc lastDesc KESTRO_GUARDED_BY(requestMutex) = {};
    Player::SoundFormat lastFormat KESTRO_GUARDED_BY(requestMutex) = {};
    RefCountImpl refCount;
};

// Forwards every operation to the real buffer, counting into its library.
class TestSoundBuffer final : public Player::ISoundBuffer {
public:
    TestSoundBuffer(boost::intrusive_ptr<TestSoundLib> lib,
                    boost::intrusive_ptr<Player::SoundBufferSDL20> real, const Player::SoundFormat& format,
                    DeviceObserver* observer);

    void SetCurrentPosition(uint32_t offset) override { inner->SetCurrentPosition(offset); }
    int32_t SetVolume(int32_t volume) override;
    int32_t Play(uint32_t flags) override;
    void Stop() override;
    bool IsPlaying() override { return inner->IsPlaying(); }
    int32_t GetCurrentPosition(uint32_t* position) override { return inner->GetCurrentPosition(position); }
    int32_t Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* length) override;
    int32_t Unlock(void* data, uint32_t bytes) override;
    void ClearLocks() override;
    int32_t GetPlayedBytes(uint64_t* played) override { return inner->GetPlayedBytes(played); }
    void SetPlayedNotice(const Player::PlayedNotice* notice) override { inner->SetPlayedNotice(notice); }
    void NoticeWhenPlayed(uint64_t played) override { inner->NoticeWhenPlayed(played); }
    bool IsDeviceLost() override { return inner->IsDeviceLost(); }
    void RequestReopen() override { inner->RequestReopen(); }

    // The ring's bytes [offset, offset + n), once the ring has been locked
    // (empty before).
    std::vector<uint8_t> Ring(uint32_t offset, uint32_t n) const;
    // Plays one device buffer of `length` bytes into `stream` on this thread,
    // as SDL's audio thread would: for a buffer whose device does not play
    // (kQuiet, kNone), or one whose audio thread the caller paused.
    void Callback(uint8_t* stream, int length) {
        Player::SoundBufferSDL20::AudioCallback(inner.get(), stream, length);
    }
    Player::SoundBufferSDL20& Real() { return *inner; }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~TestSoundBuffer() override;
    // SDL's callback while the device is tapped (user data = this buffer).
    static void TapCallback(void* userdata, uint8_t* stream, int length);

    const boost::intrusive_ptr<TestSoundLib> lib;
    const boost::intrusive_ptr<Player::SoundBufferSDL20> inner;
    DeviceObserver* const observer;           // null: not tapped
    bool tapped = false;                      // fixed by the constructor: the device runs TapCallback
    std::atomic<uint8_t*> ringBase{nullptr};  // written by Lock, read by Ring
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
