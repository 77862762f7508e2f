#pragma once
// Threads of the player runtime, passed around as std::shared_ptr. They run
// on std::thread; boost::thread::id names them, as the interface has it.
// Suspension is cooperative: PlayerSuspendThread only marks the thread
// paused; the thread itself stops in block_while_paused until it is resumed.
// Suspensions do not nest: one resume ends any number of suspends.
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>

#include "runtime/KestroRuntimeExport.h"
#include "runtime/PlayerWait.h"

namespace Kestro::Player {

class KESTRO_RUNTIME_API PlayerThread {
public:
    using Entry = uint32_t (*)(PlayerThread* thread);

    virtual ~PlayerThread() = default;

    // The argument given to PlayerCreateThread.
    virtual void* GetArgument() const = 0;
    // True while the thread is marked paused. Any thread may ask.
    virtual bool is_paused() const = 0;
    // On the thread itself: returns at once unless the thread is marked
    // paused; otherwise blocks until PlayerResumeThread.
    virtual void block_while_paused() = 0;
};

using PlayerThreadPtr = std::shared_ptr<PlayerThread>;

// Flag of PlayerCreateThread: the thread starts paused, in its first
// block_while_paused call, until PlayerResumeThread.
constexpr uint32_t kPlayerThreadCreatePaused = 1;

// Starts a thread that runs entry(thread). stackSize is reserved (0). The new
// thread's id is written to *threadId before the function returns (and before
// the entry can observe it). Empty when no thread can be made.
KESTRO_RUNTIME_API PlayerThreadPtr PlayerCreateThread(uint32_t stackSize, PlayerThread::Entry entry,
                                                      void* argument, uint32_t flags,
                                                      boost::thread::id* threadId);
// Marks the thread paused. Returns 1 if it was paused already, 0 if not,
// 0xFFFFFFFF for an empty pointer.
KESTRO_RUNTIME_API uint32_t PlayerSuspendThread(PlayerThreadPtr thread);
// Ends a pause; harmless on a running or ended thread. Returns 1 if it was
// paused, 0 if not, 0xFFFFFFFF for an empty pointer.
KESTRO_RUNTIME_API uint32_t PlayerResumeThread(PlayerThreadPtr thread);
// Scale: 0 normal, positive above normal, negative below. Mapped onto what
// the platform allows the caller; a refused change is not an error.
KESTRO_RUNTIME_API bool PlayerSetThreadPriority(PlayerThreadPtr thread, int priority);
// Waits for the thread's end: kPlayerWaitSignaled once it has ended,
// kPlayerWaitTimeout after `milliseconds` (kPlayerInfinite: no limit),
// kPlayerWaitFailed for an empty pointer or a wait on the calling thread itself.
KESTRO_RUNTIME_API uint32_t PlayerWaitForSingleObject(PlayerThreadPtr thread, uint32_t milliseconds);
// Releases the caller's handle and leaves the pointer empty. A thread that
// still runs goes on to its end on its own.
KESTRO_RUNTIME_API void PlayerCloseHandle(PlayerThreadPtr& thread);
KESTRO_RUNTIME_API boost::thread::id PlayerGetCurrentThreadId();

}  // namespace Kestro::Player
