#pragma once
// What each thread of this process has used so far: its CPU time, read from
// the thread's CPU clock (ns, where /proc counts in 10 ms ticks), and its
// wake-ups (voluntary and involuntary context switches, from /proc), by
// thread id, with the thread's name. Linux only; any thread.
#include <dirent.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace Kestro::Bench {

struct ThreadUse {
    std::string name;
    int64_t cpuNs = 0;
    int64_t switches = 0;
};

inline int64_t SwitchesOf(const std::string& task) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    std::string line;
    int64_t total = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

inline std::map<long, ThreadUse> ThreadUses() {
    std::map<long, ThreadUse> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const long tid = std::atol(e->d_name);
        // Linux makes a thread's CPU clock id from its id.
        const clockid_t id = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
        timespec ts{};
        if (::clock_gettime(id, &ts) != 0) continue;
        ThreadUse use;
        std::ifstream comm("/proc/self/task/" + std::string(e->d_name) + "/comm");
        std::getline(comm, use.name);
        use.cpuNs = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
        use.switches = SwitchesOf(e->d_name);
        out[tid] = use;
    }
    ::closedir(dir);
    return out;
}

}  // namespace Kestro::Bench
