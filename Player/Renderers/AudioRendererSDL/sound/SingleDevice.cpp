#include "Player/Renderers/AudioRendererSDL/sound/SingleDevice.h"

#include <new>
#include <utility>

namespace Kestro::Player {

namespace {

// How long the worker waits for another job before it ends; the next job
// starts a new one.
constexpr auto kWorkerIdle = std::chrono::seconds(1);

thread_local bool onWorker = false;

}  // namespace

SingleDevice& SingleDevice::Get() {
    // Never destroyed, so that renderers destroyed late in the process's exit
    // still find it, and a worker waiting inside SDL on a hung server never
    // meets a destroyed device; in static storage, so that nothing of it is
    // left on the heap (an idle device holds no allocation). Nothing waits
    // for the worker at exit: a close stuck on a hung server must not hold
    // up the end of the process, and the library stays loaded for as long as
    // the worker may run (ResidentLibrary).
    alignas(SingleDevice) static unsigned char storage[sizeof(SingleDevice)];
    static SingleDevice* const device = new (storage) SingleDevice();
    return *device;
}

bool SingleDevice::OnWorker() const { return onWorker; }

void SingleDevice::Run() {
    onWorker = true;
    for (;;) {
        std::function<void()> job;
        {
            CheckedLock lock(queueMutex);
            const auto idleUntil = std::chrono::steady_clock::now() + kWorkerIdle;
            while (jobs.empty()) {
                if (queueMutex.WaitUntil(queued, idleUntil) == std::cv_status::timeout && jobs.empty()) {
                    workerRunning = false;
                    return;
                }
            }
            job = std::move(jobs.front());
            jobs.pop_front();  // a list: an empty queue holds no allocation
        }
        job();
        // Released before the job counts as done: a buffer whose last
        // reference the job held is closed by now.
        job = nullptr;
        CheckedLock lock(queueMutex);
        --jobsLeft;
    }
}

void SingleDevice::Post(std::function<void()> job) {
    bool start;
    {
        CheckedLock lock(queueMutex);
        jobs.push_back(std::move(job));
        ++jobsLeft;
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

void SingleDevice::AfterJobs(std::function<void()> notice) {
    bool now;
    {
        CheckedLock lock(queueMutex);
        now = jobsLeft == 0;
    }
    if (now) {
        notice();
        return;
    }
    // The worker runs its jobs in order: this one comes after them.
    Post(std::move(notice));
}

SingleDevice::Opened SingleDevice::Open(SingleDeviceOwner* owner, const SDL_AudioSpec* spec) {
    CheckedLock lock(mutex);
    if (busy || closesLeft > 0) return WaitLocked(owner, spec);
    // Whatever legacy device is open closes now, even if this open fails.
    // Its owner's callback may be waiting: cut that short, so the close waits
    // one callback at most.
    const bool anotherWasOpen = current != nullptr;
    if (anotherWasOpen) {
        current->DeviceTaken();
        if (current->DeviceStuck()) {
            // Its server hangs: the close would hold up this host call (and
            // every other, on the mutex) for as long as the hang lasts.
            CloseOnWorkerLocked();
            return WaitLocked(owner, spec);
        }
    }
    SDL_CloseAudio();
    current = nullptr;
    // Closing when nothing was open leaves "Invalid audio device ID" as SDL's
    // error: a host reading it after a refused format would blame the device.
    if (!anotherWasOpen) SDL_ClearError();
    return spec != nullptr ? OpenLocked(owner, *spec) : Opened::kRefused;
}

SingleDevice::Opened SingleDevice::WaitLocked(SingleDeviceOwner* owner, const SDL_AudioSpec* spec) {
    if (spec == nullptr) return Opened::kRefused;
    claimant = owner;
    return Opened::kWaiting;
}

SingleDevice::Opened SingleDevice::OpenLocked(SingleDeviceOwner* owner, const SDL_AudioSpec& spec) {
    const Opened failed = lostSinceOpen ? Opened::kLater : Opened::kRefused;
    // Never a start of the subsystem behind the session manager's back.
    if (failed == Opened::kLater) claimant = owner;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) return failed;
    // SDL writes the buffer size it computed back into the spec.
    SDL_AudioSpec wanted = spec;
    // No obtained spec: SDL converts to the hardware's format itself, so the
    // callback always receives (and SDL_MixAudio mixes) the requested one.
    if (SDL_OpenAudio(&wanted, nullptr) != 0) return failed;
    current = owner;
    claimant = nullptr;
    lostSinceOpen = false;
    // The device runs from now on; its owner decides what the callback plays.
    SDL_PauseAudio(0);
    return Opened::kOpen;
}

void SingleDevice::Close(SingleDeviceOwner* owner, bool stuck, bool lost) {
    CheckedLock lock(mutex);
    if (lost) lostSinceOpen = true;
    if (claimant == owner) claimant = nullptr;
    if (current != owner) return;
    if (!stuck) {
        current = nullptr;
        // SDL waits for its audio thread's last callback and two device
        // buffers of drain.
        SDL_CloseAudio();
        return;
    }
    CloseOnWorkerLocked();
}

void SingleDevice::CloseOnWorkerLocked() {
    current = nullptr;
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

bool SingleDevice::Reopen(SingleDeviceOwner* owner, const SDL_AudioSpec& spec) {
    bool wasOpen;
    {
        CheckedLock lock(mutex);
        // Another owner's device is never closed here, nor a slot in use, nor
        // one that a newer open waits for.
        if (busy || closesLeft > 0 || (current != nullptr && current != owner) ||
            (claimant != nullptr && claimant != owner))
            return false;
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
    {
        CheckedLock lock(mutex);
        if (opened && (claimant == nullptr || claimant == owner)) {
            busy = false;
            current = owner;
            claimant = nullptr;
            lostSinceOpen = false;
            SDL_PauseAudio(0);
            return true;
        }
        if (!opened) {
            busy = false;
            return false;
        }
        // A newer open came meanwhile and waits for the device: it is that
        // owner's. The slot stays busy while it closes again.
        owner->DeviceTaken();
    }
    SDL_CloseAudio();
    CheckedLock lock(mutex);
    busy = false;
    return false;
}

}  // namespace Kestro::Player
