// Thread ids and priorities on Windows: thread ids and the priority levels
// of SetThreadPriority.
#include <windows.h>

#include <algorithm>

#include "runtime/NativeThread.h"

namespace Kestro::Player::NativeThread {
namespace {

// The runtime's scale mapped onto the levels a normal process may set
// without privileges: lowest (-2) to highest (+2). Time-critical and idle
// are left out: one would starve the system, the other the thread.
int LevelForPriority(int priority) {
    return std::clamp(priority, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_HIGHEST);
}

}  // namespace

Id CurrentId() { return static_cast<Id>(::GetCurrentThreadId()); }

void SetPriority(Id id, int priority) {
    HANDLE thread = ::OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (thread == nullptr) return;
    (void)::SetThreadPriority(thread, LevelForPriority(priority));
    ::CloseHandle(thread);
}

}  // namespace Kestro::Player::NativeThread
