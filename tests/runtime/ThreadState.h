#pragma once
// What the kernel says about this process's threads (Linux, through /proc).
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace Kestro::Testing {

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

}  // namespace Kestro::Testing
