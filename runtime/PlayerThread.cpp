// Threads of the player runtime over boost::thread, with cooperative pause.
#include "runtime/PlayerThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace Kestro::Player {
namespace {

// The nice value asked for a priority on the runtime's scale: positive is
// above normal, and a lower nice value runs first. Linux nice spans -20..19.
int NiceForPriority(int priority) {
    const long nice = -static_cast<long>(priority);
    return static_cast<int>(std::clamp(nice, -20L, 19L));
}

class PlayerThreadImpl final : public PlayerThread {
public:
    PlayerThreadImpl(Entry e, void* a, bool startPaused) : entry(e), argument(a), paused(startPaused) {}

    ~PlayerThreadImpl() override {
        // The last handle may go while the thread runs, or on the thread
        // itself when it held the last reference: never terminate for a
        // joinable thread, let it finish on its own.
        if (thread.joinable()) thread.detach();
    }

    void* GetArgument() const override { return argument; }

    bool is_paused() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return paused;
    }

    void block_while_paused() override {
        std::unique_lock<std::mutex> lock(mutex);
        // Ended only by PlayerResumeThread: a paused thread has nothing to do
        // until its owner lets it go on, so there is no time limit here.
        changed.wait(lock, [this] { return !paused; });
    }

    // Starts the thread; the caller holds `self`, the running thread keeps its
    // own copy until the entry has returned. False when no thread can be made.
    static bool Start(const std::shared_ptr<PlayerThreadImpl>& self, boost::thread::id* threadId) {
        try {
            // The closure hands its reference to the running body at once: a
            // copy left in the closure would be owned by boost's thread data,
            // which this object owns in turn, and neither would ever go.
            boost::thread started([keep = self]() mutable {
                const std::shared_ptr<PlayerThreadImpl> running = std::move(keep);
                running->Run();
            });
            const boost::thread::id startedId = started.get_id();
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->id = startedId;
                self->thread = std::move(started);
                // The caller's copy of the id is in place before the entry runs.
                if (threadId != nullptr) *threadId = startedId;
                self->released = true;
            }
            self->changed.notify_all();
            return true;
        } catch (...) {
            // boost::thread_resource_error, or no memory for the closure.
            return false;
        }
    }

    uint32_t Suspend() {
        std::lock_guard<std::mutex> lock(mutex);
        const bool was = paused;
        paused = true;
        return was ? 1 : 0;
    }

    uint32_t Resume() {
        uint32_t was = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            was = paused ? 1 : 0;
            paused = false;
        }
        changed.notify_all();
        return was;
    }

    void SetPriority(int priority) {
        std::lock_guard<std::mutex> lock(mutex);
        wantedPriority = priority;
        priorityWanted = true;
        ApplyPriorityLocked();
    }

    uint32_t WaitForEnd(uint32_t milliseconds) {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for oneself would never end.
        if (id == boost::this_thread::get_id()) return kPlayerWaitFailed;
        const auto done = [this] { return ended; };
        // Ended by the thread's end or by the deadline (steady clock).
        if (milliseconds == kPlayerInfinite) {
            changed.wait(lock, done);
            return kPlayerWaitSignaled;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        return changed.wait_until(lock, deadline, done) ? kPlayerWaitSignaled : kPlayerWaitTimeout;
    }

private:
    // The body of the new thread. Its caller holds a reference, so this
    // object outlives the entry whatever happens to the creator's handle.
    void Run() {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Ended by Start, which sets released right after the thread
            // object exists; never longer than that.
            changed.wait(lock, [this] { return released; });
            kernelTid = static_cast<pid_t>(::syscall(SYS_gettid));
            ApplyPriorityLocked();
        }
        // Marks the end even if the entry throws, so that no waiter is left
        // behind. An exception still goes on to std::terminate, which names it.
        struct EndMark {
            PlayerThreadImpl* thread;
            ~EndMark() {
                {
                    std::lock_guard<std::mutex> lock(thread->mutex);
                    thread->ended = true;
                }
                thread->changed.notify_all();
            }
        } endMark{this};
        // A thread made paused does not run its entry until it is resumed.
        block_while_paused();
        entry(this);
    }

    void ApplyPriorityLocked() {
        // Only while the thread lives: after its end its tid may belong to
        // someone else.
        if (!priorityWanted || kernelTid == 0 || ended) return;
        const auto tid = static_cast<id_t>(kernelTid);
        const int wanted = NiceForPriority(wantedPriority);
        if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return;
        // Raising needs a privilege or room under RLIMIT_NICE (its floor is
        // nice 20 - limit): go as far up as the limit lets us, never down,
        // and otherwise leave the thread as it is.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
        const int floor = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, tid);
        if (errno != 0) return;
        const int reachable = std::max(wanted, floor);
        if (reachable < current) (void)::setpriority(PRIO_PROCESS, tid, reachable);
    }

    const Entry entry;     // fixed at creation
    void* const argument;  // fixed at creation

    mutable std::mutex mutex;
    std::condition_variable changed;  // notified on changes of paused, released, ended
    bool paused;                      // guarded by mutex
    bool released = false;            // guarded by mutex: Start has written the id
    bool ended = false;               // guarded by mutex: the entry has returned
    boost::thread::id id;             // guarded by mutex; written once by Start
    boost::thread thread;             // guarded by mutex; written once by Start
    pid_t kernelTid = 0;              // guarded by mutex; written by the thread itself
    int wantedPriority = 0;           // guarded by mutex
    bool priorityWanted = false;      // guarded by mutex
};

PlayerThreadImpl* Impl(const PlayerThreadPtr& thread) {
    // Every PlayerThread is made by PlayerCreateThread.
    return static_cast<PlayerThreadImpl*>(thread.get());
}

}  // namespace

PlayerThreadPtr PlayerCreateThread(uint32_t /*stackSize*/, PlayerThread::Entry entry, void* argument,
                                   uint32_t flags, boost::thread::id* threadId) {
    if (entry == nullptr) return {};
    std::shared_ptr<PlayerThreadImpl> thread;
    try {
        thread = std::make_shared<PlayerThreadImpl>(entry, argument, (flags & kPlayerThreadCreatePaused) != 0);
    } catch (...) {
        return {};
    }
    if (!PlayerThreadImpl::Start(thread, threadId)) return {};
    return thread;
}

uint32_t PlayerSuspendThread(PlayerThreadPtr thread) {
    if (!thread) return kPlayerWaitFailed;
    return Impl(thread)->Suspend();
}

uint32_t PlayerResumeThread(PlayerThreadPtr thread) {
    if (!thread) return kPlayerWaitFailed;
    return Impl(thread)->Resume();
}

bool PlayerSetThreadPriority(PlayerThreadPtr thread, int priority) {
    if (!thread) return false;
    Impl(thread)->SetPriority(priority);
    return true;
}

uint32_t PlayerWaitForSingleObject(PlayerThreadPtr thread, uint32_t milliseconds) {
    if (!thread) return kPlayerWaitFailed;
    return Impl(thread)->WaitForEnd(milliseconds);
}

void PlayerCloseHandle(PlayerThreadPtr& thread) { thread.reset(); }

boost::thread::id PlayerGetCurrentThreadId() { return boost::this_thread::get_id(); }

}  // namespace Kestro::Player
