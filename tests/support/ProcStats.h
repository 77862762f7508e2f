#pragma once
// The process's resident memory and thread count: from /proc on Linux, from
// the process's own counters and a thread snapshot on Windows.
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
// Included after windows.h, which it needs.
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#endif

namespace Kestro::Testing {

#if defined(_WIN32)

// The working set in bytes; 0 if unreadable.
inline uint64_t ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

// True when the thread `id` began in the program's own code rather than in
// a library: GoogleTest on Windows starts such threads, one per thread that
// used its thread-local state, to watch for that thread's end.
inline bool StartedInTheProgram(DWORD id) {
    HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (thread == nullptr) return false;
    void* start = nullptr;
    // ThreadQuerySetWin32StartAddress: the address given to CreateThread.
    constexpr auto kStartAddress = static_cast<THREADINFOCLASS>(9);
    const bool known = ::NtQueryInformationThread(thread, kStartAddress, &start, sizeof start, nullptr) == 0;
    ::CloseHandle(thread);
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return known && ::GetModuleHandleExA(flags, static_cast<LPCSTR>(start), &module) &&
           module == ::GetModuleHandleA(nullptr);
}

// Threads of this process, from a snapshot of the system's threads, leaving
// out the test harness's own watchers (StartedInTheProgram); -1 if no
// snapshot can be taken.
inline int ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = ::GetCurrentProcessId();
    const DWORD main = ::GetCurrentThreadId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self) continue;
        if (entry.th32ThreadID == main || !StartedInTheProgram(entry.th32ThreadID)) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

#else

// Resident set size in bytes (second field of /proc/self/statm, in pages); 0 if unreadable.
inline uint64_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Threads of this process: the entries of /proc/self/task; -1 if unreadable.
inline int ThreadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

#endif

}  // namespace Kestro::Testing
