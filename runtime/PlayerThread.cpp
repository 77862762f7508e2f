// Threads of the player runtime over std::thread, with cooperative pause.
#include "runtime/PlayerThread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "runtime/NativeThread.h"

namespace Kestro::Player {
namespace {

// How long PlayerCreateThread waits for the new thread to report in. A
// thread not scheduled within this long belongs to a machine that cannot
// play sound anyway; the creation then fails instead of hanging.
constexpr std::chrono::seconds kStartLimit{10};

class PlayerThreadImpl final : public PlayerThread {
public:
    PlayerThreadImpl(Entry e, void* a, bool startPaused) : entry(e), argument(a), paused(startPaused) {}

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

    // Starts the thread and waits until it has written its id. The running
    // thread keeps its own reference until the entry has returned, so the
    // caller may drop its handle at any time. False when no thread can be
    // made or it did not start within kStartLimit.
    static bool Start(const std::shared_ptr<PlayerThreadImpl>& self, boost::thread::id* threadId) {
        try {
            // Detached at once: nobody joins, the end is seen through
            // `ended`, and no later detach can race the thread's exit.
            std::thread([keep = self, threadId]() mutable {
                const std::shared_ptr<PlayerThreadImpl> running = std::move(keep);
                running->Run(threadId);
            }).detach();
        } catch (const std::exception&) {
            // std::system_error from the platform, or no memory for the closure.
            return false;
        }
        std::unique_lock<std::mutex> lock(self->mutex);
        // Ended by the thread's report, or by the limit.
        if (self->changed.wait_for(lock, kStartLimit, [&self] { return self->started; })) return true;
        // A late start must neither run the entry nor write through a
        // pointer its creator no longer vouches for.
        self->abandoned = true;
        return false;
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
        // Only while the thread lives: after its end its id may belong to
        // another thread. Start has returned, so nativeId is known.
        if (!ended) NativeThread::SetPriority(nativeId, priority);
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
    void Run(boost::thread::id* threadId) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (abandoned) return;
            id = boost::this_thread::get_id();
            nativeId = NativeThread::CurrentId();
            // The creator's copy is in place before PlayerCreateThread
            // returns and before the entry runs.
            if (threadId != nullptr) *threadId = id;
            started = true;
        }
        changed.notify_all();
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

    const Entry entry;     // fixed at creation
    void* const argument;  // fixed at creation

    mutable std::mutex mutex;
    std::condition_variable changed;  // notified on changes of paused, started, ended
    bool paused;                      // guarded by mutex
    bool started = false;             // guarded by mutex: the thread has written its ids
    bool abandoned = false;           // guarded by mutex: Start gave up waiting for it
    bool ended = false;               // guarded by mutex: the entry has returned
    boost::thread::id id;             // guarded by mutex; written once by the thread
    NativeThread::Id nativeId = 0;    // guarded by mutex; written once by the thread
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
        thread =
            std::make_shared<PlayerThreadImpl>(entry, argument, (flags & kPlayerThreadCreatePaused) != 0);
    } catch (const std::bad_alloc&) {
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
