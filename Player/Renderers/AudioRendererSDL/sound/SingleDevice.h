#pragma once
// SDL 2's one legacy audio device (SDL_OpenAudio and its companions), shared
// by every sound buffer of the process: which buffer owns it, and opening,
// closing and reopening it so that no buffer closes another's device behind
// its back, and no host thread waits for a sound server that hangs.
//
// What SDL 2.26 does when its sound server goes away (measured with
// PulseAudio killed, restarted on the same socket, stopped and continued):
// - a server that dies: SDL_GetAudioStatus turns SDL_AUDIO_STOPPED within
//   about one device buffer, and SDL goes on calling the callback at the
//   device's pace into a scratch buffer; SDL_CloseAudio then takes two
//   device buffers (46 ms at 44.1 kHz), like any close; SDL_OpenAudio fails
//   at once while no server answers and reaches a new server on the same
//   socket without the audio subsystem being started again;
// - a server that hangs: the status stays SDL_AUDIO_PLAYING and no callback
//   comes (SDL's audio thread waits inside the driver, outside SDL's audio
//   lock, so SDL_LockAudio does not wait); SDL_CloseAudio and SDL_OpenAudio
//   wait until the server goes on, and while such a close waits SDL_OpenAudio
//   fails at once ("Audio device is already opened");
// - SDL_OpenAudio on an audio subsystem that is not started starts it by
//   itself, a start no session manager counts.
// Hence: a close whose device has called no callback for a long while is left
// to a worker thread of this class (also when another owner's open takes the
// device), and opens in the meantime report kWaiting; reopening after a loss
// runs on the worker too; nothing opens the device while the subsystem is
// down. The newest open has the device: an owner whose device was taken gets
// it back only once nobody else has it or waits for it.
//
// Thread-safe. The audio thread never calls in here. Lock order: this
// class's mutex, then SDL's audio lock, then a buffer's own locks.
#include <SDL.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "runtime/CheckedMutex.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

// Whoever opens the device: told when another owner's open is about to
// close it.
class SingleDeviceOwner {
public:
    // Another owner's open is about to close the device under this owner: a
    // callback waiting for data is to give up at once, and the owner has no
    // device until a Reopen gives it one. Any thread, with the device's mutex
    // held; never waits.
    virtual void DeviceTaken() noexcept = 0;
    // The device has called no callback for long (its server hangs): closing
    // it would wait for the server. Any thread; never waits.
    virtual bool DeviceStuck() const noexcept = 0;

protected:
    ~SingleDeviceOwner() = default;
};

class SingleDevice {
public:
    // The process's one device. Its worker thread runs while there are jobs
    // (and a second more); a close it is given may wait on a sound server
    // for as long as the process lives.
    static SingleDevice& Get();

    enum class Opened {
        kOpen,     // the device runs and calls `owner`'s callback
        kRefused,  // SDL refused the format (or no subsystem is started)
        kLater,    // not now: the server was lost and has not been reached since; the owner
                   // reopens later
        kWaiting,  // not now: a close still waits for a hung server (another owner's, perhaps
                   // taken by this open); the owner reopens later, before any owner it took from
    };
    // Opens the device for `owner`, closing whichever buffer's device is
    // open (even when this open then fails, or when `spec` is null: a format
    // that is not to reach SDL, kRefused); an owner whose device is stuck has
    // it closed on the worker. On kOpen the device runs.
    Opened Open(SingleDeviceOwner* owner, const SDL_AudioSpec* spec) KESTRO_EXCLUDES(mutex);
    // Closes the device if it is still `owner`'s; once this returns, no
    // callback of it runs. `stuck`: it has called no callback for long (its
    // server hangs), so the close is left to the worker. `lost`: SDL reported
    // it lost; until an open succeeds again, a failing open means kLater.
    void Close(SingleDeviceOwner* owner, bool stuck, bool lost) KESTRO_EXCLUDES(mutex);
    // On the worker: closes `owner`'s lost device, if it still is owner's
    // or nobody's, and opens it again, unless another owner opened it (or
    // waits for it) since. True once it is open and runs.
    bool Reopen(SingleDeviceOwner* owner, const SDL_AudioSpec& spec) KESTRO_EXCLUDES(mutex);

    // Runs `change` between two callbacks of `owner`'s device (under SDL's
    // audio lock), or plainly when the device is not owner's (it then calls
    // no callback of owner's). Host threads; `change` must not call SDL.
    template <typename Change>
    void BetweenCallbacks(SingleDeviceOwner* owner, Change change) KESTRO_EXCLUDES(mutex) {
        CheckedLock lock(mutex);
        if (current != owner || busy) {
            change();
            return;
        }
        SDL_LockAudio();
        change();
        SDL_UnlockAudio();
    }

    // Runs `job` on the worker, after the jobs posted before it.
    void Post(std::function<void()> job) KESTRO_EXCLUDES(queueMutex);
    // Runs `notice` once every job posted so far (closes, reopens) is done:
    // here and now when none is left, else on the worker after the last one.
    void AfterJobs(std::function<void()> notice) KESTRO_EXCLUDES(queueMutex);
    bool OnWorker() const;

private:
    SingleDevice() = default;
    void Run() KESTRO_EXCLUDES(queueMutex);
    // Not now, the slot being busy: `owner` is the next to reopen (kWaiting),
    // or kRefused for a format that is not to reach SDL.
    Opened WaitLocked(SingleDeviceOwner* owner, const SDL_AudioSpec* spec) KESTRO_REQUIRES(mutex);
    // SDL_OpenAudio with the mutex held and the slot free.
    Opened OpenLocked(SingleDeviceOwner* owner, const SDL_AudioSpec& spec) KESTRO_REQUIRES(mutex);
    // Stops the callbacks of the open device at once and leaves its close,
    // which waits for a hung server, to the worker; the slot stays busy
    // until it is done.
    void CloseOnWorkerLocked() KESTRO_REQUIRES(mutex);

    CheckedMutex mutex;
    SingleDeviceOwner* current KESTRO_GUARDED_BY(mutex) = nullptr;  // the buffer whose device is open
    // A close or reopen calls SDL without the mutex: nobody else touches the
    // slot meanwhile (SDL_LockAudio included).
    bool busy KESTRO_GUARDED_BY(mutex) = false;
    int closesLeft KESTRO_GUARDED_BY(mutex) = 0;  // closes posted to the worker, not done
    bool lostSinceOpen KESTRO_GUARDED_BY(mutex) = false;
    // The newest owner whose open had to wait (kLater, kWaiting) and that
    // has not opened since: no other owner reopens before it.
    SingleDeviceOwner* claimant KESTRO_GUARDED_BY(mutex) = nullptr;

    CheckedMutex queueMutex;
    std::condition_variable queued;
    std::list<std::function<void()>> jobs KESTRO_GUARDED_BY(queueMutex);
    int jobsLeft KESTRO_GUARDED_BY(queueMutex) = 0;  // posted and not done (the running one too)
    bool workerRunning KESTRO_GUARDED_BY(queueMutex) = false;
};

}  // namespace Kestro::Player
