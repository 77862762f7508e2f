#pragma once
// The process's resident memory and thread count, from /proc (Linux).
#include <cstdint>
#include <fstream>

#include <dirent.h>
#include <unistd.h>

namespace Kestro::Testing {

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

}  // namespace Kestro::Testing
