#pragma once
// What the system says about this process's threads: on Linux the kernel,
// through /proc; on Windows the thread's CPU time (Wine, which runs the
// Windows tests here, tells no thread states, and Windows documents none).
#if defined(_WIN32)
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#endif

namespace Kestro::Testing {

#if defined(_WIN32)

// Whether ThreadIsAsleep tells for sure that a thread is inside a wait.
constexpr bool kThreadWaitsVisible = false;

// The calling thread's id.
inline long CurrentTid() { return static_cast<long>(::GetCurrentThreadId()); }

// True when the thread `tid` used no CPU time over a short window: it is
// waiting, or it was not scheduled. Weaker than on Linux: use it to let a
// thread settle, never to know it is inside a particular wait.
inline bool ThreadIsAsleep(long tid) {
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
    if (thread == nullptr) return false;
    const auto cpu = [thread] {
        FILETIME created, exited, kernel, user;
        if (!::GetThreadTimes(thread, &created, &exited, &kernel, &user)) return ~0ull;
        const auto ticks = [](const FILETIME& t) {
            return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
        };
        return ticks(kernel) + ticks(user);
    };
    const uint64_t before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool idle = before != ~0ull && cpu() == before;
    ::CloseHandle(thread);
    return idle;
}

// The calling thread's priority level (THREAD_PRIORITY_LOWEST ... _HIGHEST).
inline int CurrentThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

#else

// Whether ThreadIsAsleep tells for sure that a thread is inside a wait.
constexpr bool kThreadWaitsVisible = true;

// The kernel id of the calling thread.
inline long CurrentTid() { return ::syscall(SYS_gettid); }

// True while the thread `tid` of this process is asleep in the kernel (in a
// wait): lets a test know a thread has reached its wait.
inline bool ThreadIsAsleep(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The calling thread's nice value.
inline int CurrentThreadPriority() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid())); }

#endif

}  // namespace Kestro::Testing
