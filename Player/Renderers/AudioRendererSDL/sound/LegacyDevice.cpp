#include "Player/Renderers/AudioRendererSDL/sound/LegacyDevice.h"

#include <new>
#include <utility>

namespace Kestro::Player {

namespace {

// How long the worker waits for another job before it ends; the next job
// starts a new one.
constexpr auto kWorkerIdle = std::chrono::seconds(1);

thread_local bool onWorker = false;

}  // namespace

LegacyDevice& LegacyDevice::Get() {
    // Never destroyed, so that renderers destroyed late in the process's exit
    // still find it, and a worker waiting inside SDL on a hung server never
    // meets a destroyed device; in static storage, so that nothing of it is
    // left on the heap when the plugin is unloaded (an idle device holds no
    // allocation).
    alignas(LegacyDevice) static unsigned char storage[sizeof(LegacyDevice)];
    static LegacyDevice* const device = new (storage) LegacyDevice();
    // At the end of the process (or of the plugin): an idle worker ends, so
    // that no code of the plugin runs once it is unloaded.
    static const struct Reaper {
        ~Reaper() { device->EndWorker(); }
    } reaper;
    return *device;
}

bool LegacyDevice::EndWorker() {
    CheckedLock lock(queueMutex);
    ending = true;
    queued.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + kWorkerIdle;
    while (workerRunning && queueMutex.WaitUntil(workerEnded, deadline) == std::cv_status::no_timeout) {
    }
    return !workerRunning;
}

bool LegacyDevice::OnWorker() const { return onWorker; }

void LegacyDevice::Run() {
    onWorker = true;
    for (;;) {
        std::function<void()> job;
        {
            CheckedLock lock(queueMutex);
            const auto idleUntil = std::chrono::steady_clock::now() + kWorkerIdle;
            while (jobs.empty()) {
                if (ending ||
                    (queueMutex.WaitUntil(queued, idleUntil) == std::cv_status::timeout && jobs.empty())) {
                    workerRunning = false;
                    workerEnded.notify_all();
                    return;
                }
            }
            job = std::move(jobs.front());
            jobs.pop_front();  // a list: an empty queue holds no allocation
        }
        job();
    }
}

void LegacyDevice::Post(std::function<void()> job) {
    bool start;
    {
        CheckedLock lock(queueMutex);
        jobs.push_back(std::move(job));
        start = !workerRunning;
        workerRunning = true;
    }
    if (!start) {
        queued.notify_one();
        return;
    }
    // Detached: a job may wait on a hung sound server for as long as the
    // process lives; the thread ends by itself once idle.
    std::thread([this] { Run(); }).detach();
}

void LegacyDevice::AfterCloses(std::function<void()> notice) {
    bool now;
    {
        CheckedLock lock(mutex);
        now = closesLeft == 0;
    }
    if (now) {
        notice();
        return;
    }
    // The worker runs its jobs in order: this one comes after the closes.
    Post(std::move(notice));
}

LegacyDevice::Opened LegacyDevice::Open(LegacyDeviceOwner* owner, const SDL_AudioSpec* spec) {
    CheckedLock lock(mutex);
    if (busy || closesLeft > 0) return Opened::kLater;
    // Whatever legacy device is open closes now, even if this open fails.
    // Its owner's callback may be waiting: cut that short, so the close waits
    // one callback at most.
    const bool anotherWasOpen = current != nullptr;
    if (anotherWasOpen) current->DeviceClosing();
    SDL_CloseAudio();
    current = nullptr;
    // Closing when nothing was open leaves "Invalid audio device ID" as SDL's
    // error: a host reading it after a refused format would blame the device.
    if (!anotherWasOpen) SDL_ClearError();
    return spec != nullptr ? OpenLocked(owner, *spec) : Opened::kRefused;
}

LegacyDevice::Opened LegacyDevice::OpenLocked(LegacyDeviceOwner* owner, const SDL_AudioSpec& spec) {
    const Opened failed = lostSinceOpen ? Opened::kLater : Opened::kRefused;
    // Never a start of the subsystem behind the session manager's back.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) return failed;
    // SDL writes the buffer size it computed back into the spec.
    SDL_AudioSpec wanted = spec;
    // No obtained spec: SDL converts to the hardware's format itself, so the
    // callback always receives (and SDL_MixAudio mixes) the requested one.
    if (SDL_OpenAudio(&wanted, nullptr) != 0) return failed;
    current = owner;
    lostSinceOpen = false;
    // The device runs from now on; its owner decides what the callback plays.
    SDL_PauseAudio(0);
    return Opened::kOpen;
}

void LegacyDevice::Close(LegacyDeviceOwner* owner, bool stuck, bool lost) {
    CheckedLock lock(mutex);
    if (lost) lostSinceOpen = true;
    if (current != owner) return;
    current = nullptr;
    if (!stuck) {
        // SDL waits for its audio thread's last callback and two device
        // buffers of drain.
        SDL_CloseAudio();
        return;
    }
    // No callback from here on (SDL's audio lock is free while the driver
    // waits for the server), so the owner may go; the close itself waits
    // for the server, on the worker.
    SDL_PauseAudio(1);
    busy = true;
    ++closesLeft;
    Post([this] {
        SDL_CloseAudio();
        CheckedLock done(mutex);
        busy = false;
        --closesLeft;
    });
}

bool LegacyDevice::Reopen(LegacyDeviceOwner* owner, const SDL_AudioSpec& spec) {
    bool wasOpen;
    {
        CheckedLock lock(mutex);
        // Another owner's device is never closed here, nor a slot in use.
        if (busy || closesLeft > 0 || (current != nullptr && current != owner)) return false;
        if (!SDL_WasInit(SDL_INIT_AUDIO)) return false;
        wasOpen = current == owner;
        current = nullptr;
        busy = true;
    }
    // Without the mutex: closing the lost device takes two device buffers,
    // and a server that answers the connection but hangs holds up the open;
    // host threads go on meanwhile (their changes need no SDL lock, as the
    // lost device's callback touches nothing of its owner).
    if (wasOpen) SDL_CloseAudio();
    SDL_AudioSpec wanted = spec;
    const bool opened = SDL_OpenAudio(&wanted, nullptr) == 0;
    CheckedLock lock(mutex);
    busy = false;
    if (!opened) return false;
    current = owner;
    lostSinceOpen = false;
    SDL_PauseAudio(0);
    return true;
}

}  // namespace Kestro::Player
