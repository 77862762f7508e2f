#include "Player/Renderers/AudioRendererSDL/engine/FeederThread.h"

#include <exception>
#include <utility>

namespace Kestro::Player {
namespace {

constexpr int kPriority = 4;

// The feeder whose pass runs on this thread, if any: a last reference dropped
// inside the pass (by the host's source) destroys the Work once the pass is
// over, not under it.
thread_local const FeederThread* passOnThisThread = nullptr;
// The feeder this thread is, for the thread's whole life.
thread_local const FeederThread* feederOnThisThread = nullptr;

}  // namespace

FeederThread::FeederThread(FeederState& s, Work& w)
    : state(s),
      work(w),
      event(PlayerCreateEvent(false, false)),
      notice{&FeederThread::WakeFromCallback, event} {}

FeederThread::~FeederThread() {
    CheckedLock lock(mutex);
    timer.reset();
    for (Stopped& left : stopped) PlayerCloseHandle(left.thread);
    stopped.clear();
    if (thread) PlayerCloseHandle(thread);
    // The timer that signalled the event went with the thread.
    if (event != nullptr) PlayerCloseHandle(event);
}

void FeederThread::Join::Finish() {
    if (!thread) return;
    // Without a time limit: a pass has nothing to wait on for ever (the sound
    // buffer's waits are bounded, and so are those for a turn), and its end is
    // what makes it safe to let the Work go. On the feeder itself there is
    // nothing to wait for.
    if (!self) PlayerWaitForSingleObject(thread, kPlayerInfinite);
    PlayerCloseHandle(thread);
}

bool FeederThread::Start([[maybe_unused]] PlayerMutex& serial, Join& undone) {
    if (event == nullptr || Running() || HasTimer()) return false;
    auto made = std::make_shared<Control>(&work, this);
    // The thread's own reference to its flags; Loop takes it over.
    auto argument = std::make_unique<std::shared_ptr<Control>>(made);
    boost::thread::id id;
    PlayerThreadPtr created = PlayerCreateThread(0, &FeederThread::Loop, argument.get(), 0, &id);
    if (!created) return false;
    argument.release();
    {
        CheckedLock lock(mutex);
        thread = created;
        threadId = id;
        control = made;
    }
    PlayerSetThreadPriority(created, kPriority);
    try {
        auto ticking =
            std::make_unique<SmartTimer>(kPeriodMs, event, nullptr, kSmartTimerPeriodic | kSmartTimerEvent);
        CheckedLock lock(mutex);
        timer = std::move(ticking);
    } catch (const std::exception&) {
        // No refill timer: undone like any other failure to start.
        Detach(serial, undone, false);
        return false;
    }
    return true;
}

void FeederThread::Detach([[maybe_unused]] PlayerMutex& serial, Join& join, bool rewind) {
    std::shared_ptr<Control> was;
    std::unique_ptr<SmartTimer> ticking;
    {
        CheckedLock lock(mutex);
        was = control;
        ticking = std::move(timer);
    }
    // First, so that a fill under way takes no more frames from the source
    // while the rest of this is done (one waiting for its turn gives up).
    if (was) was->stop = true;
    state.Changed();
    // Nobody is left to make them.
    state.DropStarts();
    // From here on the timer signals nothing.
    ticking.reset();
    work.FeederTakenOut(rewind);
    // A waiting feeder wakes at once and sees its flag.
    Wake();
    CheckedLock lock(mutex);
    join.self = PlayerGetCurrentThreadId() == threadId;
    if (join.self) {
        // Taken out from inside its own pass (by the host's source or
        // listener): the pass goes on for a while, so whoever destroys the
        // Work waits for it (WaitForStopped).
        stopped.push_back({thread, threadId});
    } else {
        join.thread = std::move(thread);
    }
    thread.reset();
    control.reset();
    threadId = boost::thread::id();
}

void FeederThread::StopAll(PlayerMutex& serial) {
    while (Running()) {
        Join join;
        Detach(serial, join, true);
        // The lock goes first, then the wait: a listener on the feeder may
        // need it to finish its pass. Someone may start a feeder in between;
        // the loop stops that one too.
        serial.unlock();
        join.Finish();
        serial.lock();
    }
    // Not on a feeder (an Open from its source or listener): another feeder
    // taken out inside its pass may be waiting for this one's end (it took
    // this one out, or it waits in here too). Whoever destroys the Work
    // waits for them all.
    if (!IsCurrent()) WaitForStopped(serial);
}

void FeederThread::WaitForStopped(PlayerMutex& serial) {
    const boost::thread::id self = PlayerGetCurrentThreadId();
    for (;;) {
        PlayerThreadPtr ending;
        {
            // The list may change while the caller's lock is released, so it
            // is looked at again from the start each time.
            CheckedLock lock(mutex);
            for (auto it = stopped.begin(); it != stopped.end(); ++it) {
                // This very thread's is left: its pass ends when the caller returns.
                if (it->id == self) continue;
                ending = std::move(it->thread);
                stopped.erase(it);
                break;
            }
        }
        if (!ending) return;
        // Without the caller's lock, which the pass may need to finish.
        serial.unlock();
        PlayerWaitForSingleObject(ending, kPlayerInfinite);
        PlayerCloseHandle(ending);
        serial.lock();
    }
}

bool FeederThread::Running() const {
    CheckedLock lock(mutex);
    return static_cast<bool>(thread);
}

bool FeederThread::Failed() const {
    CheckedLock lock(mutex);
    return thread && control && control->ended;
}

bool FeederThread::HasTimer() const {
    CheckedLock lock(mutex);
    return static_cast<bool>(timer);
}

bool FeederThread::IsCurrent() const { return feederOnThisThread == this; }

void FeederThread::Wake() {
    if (event != nullptr) PlayerSetEvent(event);
}

void FeederThread::WakeFromCallback(void* event) { PlayerTrySetEvent(static_cast<PlayerEvent*>(event)); }

void FeederThread::WaitForWork(uint32_t milliseconds) { PlayerWaitForSingleObject(event, milliseconds); }

bool FeederThread::DestroyAfterPass() const {
    if (passOnThisThread != this) return false;
    deleteAfterPass = true;  // the pass still uses the Work
    return true;
}

bool FeederThread::ReleasedInPass() const { return passOnThisThread == this && deleteAfterPass; }

FeederThread::PassScope::PassScope(const FeederThread& f, bool& d) : feeder(f), destroyed(d) {
    passOnThisThread = &f;
}

FeederThread::PassScope::~PassScope() {
    passOnThisThread = nullptr;
    if (!feeder.deleteAfterPass) return;
    destroyed = true;
    // On the feeder itself: it does not wait for its own end. The Work takes
    // this unit with it: nothing of it is touched after.
    feeder.work.DestroyAfterPass();
}

uint32_t FeederThread::Loop(PlayerThread* thread) {
    std::shared_ptr<Control> control;
    {
        std::unique_ptr<std::shared_ptr<Control>> argument(
            static_cast<std::shared_ptr<Control>*>(thread->GetArgument()));
        control = std::move(*argument);
    }
    // Only the flags from here on: the unit may go while the thread runs.
    feederOnThisThread = control->owner;
    try {
        while (control->work->FeederPass(*control)) {
        }
    } catch (...) {
        // Whatever the host's objects throw (an Exception, a standard error,
        // or anything else): the feeder ends, and the host process goes on.
        // Once stop is set the Work may be gone (destroyed on this thread by
        // the listener) or waiting for this thread: touch nothing.
        if (!control->stop) control->work->FeederFailed(*control);
    }
    return 0;
}

}  // namespace Kestro::Player
