/*
 * Counts the process's threads from the entries of /proc/self/task, and polls that count each
 * millisecond until only the caller is left or a steady-clock deadline passes.
 */
#include "ThreadsLeft.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace Kestro::Play {

int OtherThreads() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) return -1;
    int threads = 0;
    for (auto it = std::filesystem::begin(tasks); it != std::filesystem::end(tasks); it.increment(error)) {
        if (error) return -1;
        ++threads;
    }
    return threads - 1;
}

bool WaitForOtherThreads(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const int others = OtherThreads();
        if (others <= 0) return true;
        // Tested after the count, so a bound of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace Kestro::Play
