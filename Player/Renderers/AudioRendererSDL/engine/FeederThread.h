#pragma once
// The renderer's feeder thread and its life cycle: the thread, its refill
// timer and wake event, its flags, the feeders taken out from inside their
// own pass, and which renderer's pass runs on the calling thread. What a pass
// does is the renderer's (Work); when and on which thread it runs, and how a
// thread is taken out and waited for, is this unit's.
//
// One feeder, as Start, Detach, StopAll and the thread itself move it:
//   state     event                               next      who waits for the thread
//   none      Start                               running   -
//   running   Detach on another thread            none      the caller, through its Join
//   running   Detach from inside its own pass     none      WaitForStopped (it is in `stopped`)
//             (the host's source or listener)
//   running   its pass throws, stop not set       failed    - (Control::ended; it touches nothing more)
//   failed    Detach (Play starts a successor)    none      the caller, through its Join
//   any       StopAll                             none      StopAll itself, each but this thread's
// Rules:
// - once Control::stop is set the thread never touches its Work again;
// - nobody waits for a thread's end while holding this unit's lock or the
//   caller's (StopAll and WaitForStopped release the caller's for each wait:
//   a listener on the feeder may need it to finish its pass);
// - Start, Detach, StopAll and WaitForStopped are made under one lock of the
//   caller's (the renderer's controlMutex), which they name: it keeps them
//   from running at once. This unit's own lock is a leaf, held across nothing.
#include <atomic>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/FeederState.h"
#include "Player/Renderers/AudioRendererSDL/sound/ISoundBuffer.h"
#include "runtime/CheckedMutex.h"
#include "runtime/PlayerEvent.h"
#include "runtime/PlayerMutex.h"
#include "runtime/PlayerThread.h"
#include "runtime/SmartTimer.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class FeederThread {
public:
    // The refill timer's period: a pass runs at least this often.
    static constexpr uint32_t kPeriodMs = 100;

    class Work;
    // What one feeder thread shares with whoever takes it out. The thread
    // holds its own reference, so it can still read its flags after its Work
    // (and this unit) has been destroyed on the thread itself.
    struct Control {
        Control(Work* w, const FeederThread* o) : work(w), owner(o) {}
        Work* const work;                 // fixed; not to be touched once `stop` is set
        const FeederThread* const owner;  // fixed; only compared, never touched
        // Set by Detach (under the caller's lock); once set, the thread never
        // touches its Work again.
        std::atomic<bool> stop{false};
        // Set by the Work's FeederFailed (under the caller's lock) once an
        // error ended the thread; it touches nothing afterwards, so a
        // successor may start.
        std::atomic<bool> ended{false};
        // Feeder thread only: the last fill could not lock its half, so the
        // next pass tries again after the short wait rather than at once.
        bool retry = false;
        // Feeder thread only: when the lost device was last asked for.
        std::chrono::steady_clock::time_point lastReopen{};
    };

    // What the thread runs: the renderer.
    class Work {
    public:
        // One pass, on the feeder thread; false when the thread is to end.
        virtual bool FeederPass(Control& control) = 0;
        // A pass threw and `control.stop` was not set: the work looks at it
        // again under its lock, then marks `control.ended`.
        virtual void FeederFailed(Control& control) = 0;
        // Detach, between the timer's end and the thread's wake, under the
        // caller's lock: the work stops what the thread kept playing.
        virtual void FeederTakenOut(bool rewind) = 0;
        // The last reference went inside a pass on this thread: the pass
        // is over, and the work is destroyed now.
        virtual void DestroyAfterPass() const = 0;

    protected:
        ~Work() = default;
    };

    // A thread taken out, to be waited for and released once the caller
    // holds no lock: Finish (or the destructor) does both, so declare it
    // before the locks of a scope.
    class Join {
    public:
        Join() = default;
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;
        ~Join() { Finish(); }
        void Finish();

    private:
        friend class FeederThread;
        PlayerThreadPtr thread;  // empty: nothing to wait for
        bool self = false;       // taken out by the feeder itself: it ends after its pass, no wait
    };

    // Marks a pass of this feeder on the calling thread for its scope: a last
    // reference dropped meanwhile (by the host's source, on this thread)
    // destroys the Work when the scope ends, and sets `destroyed`.
    class PassScope {
    public:
        PassScope(const FeederThread& feeder, bool& destroyed);
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        const FeederThread& feeder;
        bool& destroyed;
    };

    // Makes the wake event (none when it cannot be had: no feeder ever
    // starts) for the thread that runs `work`.
    FeederThread(FeederState& state, Work& work);
    // Closes the handles left (this thread's own, when a pass destroys the
    // Work: it ends when the pass returns) and the event.
    ~FeederThread();
    FeederThread(const FeederThread&) = delete;
    FeederThread& operator=(const FeederThread&) = delete;

    // Starts the thread and its timer; false when either cannot be had (a
    // thread whose timer could not be had is handed over in `undone`).
    bool Start(PlayerMutex& serial, Join& undone) KESTRO_REQUIRES(serial) KESTRO_EXCLUDES(mutex);
    // Takes the thread out: sets its stop flag (a fill under way takes no
    // more frames), ends the waits of FeederState, destroys the timer, has
    // the Work stop its buffer (FeederTakenOut) and wakes the thread; the
    // caller waits through `join`.
    void Detach(PlayerMutex& serial, Join& join, bool rewind) KESTRO_REQUIRES(serial) KESTRO_EXCLUDES(mutex);
    // Takes every thread out (rewinding) and waits for its end, releasing
    // `serial` for each wait; off the feeder threads, also for those taken out
    // inside their own pass.
    void StopAll(PlayerMutex& serial) KESTRO_REQUIRES(serial) KESTRO_EXCLUDES(mutex);
    // Waits for the threads taken out from inside their own pass, but this
    // thread's, releasing `serial` for each wait.
    void WaitForStopped(PlayerMutex& serial) KESTRO_REQUIRES(serial) KESTRO_EXCLUDES(mutex);

    // A thread is there (also one that an error ended).
    bool Running() const KESTRO_EXCLUDES(mutex);
    // The thread that is there was ended by an error.
    bool Failed() const KESTRO_EXCLUDES(mutex);
    // The timer ticks (it goes with the thread).
    bool HasTimer() const KESTRO_EXCLUDES(mutex);
    // The calling thread is this unit's feeder (one of them), for its life.
    bool IsCurrent() const;

    // Wakes the thread for a pass now; any thread.
    void Wake();
    // The sound buffer's played notice: wakes the thread without waiting for
    // anything (SDL's audio thread).
    const PlayedNotice* Notice() const { return &notice; }
    // The feeder's wait between passes: until a wake, or `milliseconds`.
    void WaitForWork(uint32_t milliseconds);

    // Release, once the last reference went: true when a pass of this feeder
    // runs on the calling thread, which then destroys the Work at its end.
    bool DestroyAfterPass() const;
    // The last reference went inside the pass that runs on this thread.
    bool ReleasedInPass() const;

private:
    static uint32_t Loop(PlayerThread* thread);
    static void WakeFromCallback(void* event);

    FeederState& state;
    Work& work;
    PlayerEvent* const event;  // constructor and destructor only; auto-reset
    const PlayedNotice notice;

    mutable CheckedMutex mutex;
    PlayerThreadPtr thread KESTRO_GUARDED_BY(mutex);  // empty while there is no feeder
    boost::thread::id threadId KESTRO_GUARDED_BY(mutex);
    std::shared_ptr<Control> control KESTRO_GUARDED_BY(mutex);   // the running thread's flags
    std::unique_ptr<SmartTimer> timer KESTRO_GUARDED_BY(mutex);  // only with a thread
    // Threads taken out from inside their own pass, whose pass may still run.
    struct Stopped {
        PlayerThreadPtr thread;
        boost::thread::id id;
    };
    std::vector<Stopped> stopped KESTRO_GUARDED_BY(mutex);
    // Feeder thread only: the last reference went inside a pass; the Work is
    // destroyed once the pass is over.
    mutable bool deleteAfterPass = false;
};

}  // namespace Kestro::Player
