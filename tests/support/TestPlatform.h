#pragma once
// The little that tests need of the operating system beyond the standard
// library, on Linux and on Windows alike.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Kestro::Testing {

// Sets an environment variable of this process. Windows keeps two copies:
// the C run time's (getenv) and the process's own (GetEnvironmentVariable,
// which SDL reads); both are set.
inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
    ::_putenv_s(name, value.c_str());
    ::SetEnvironmentVariableA(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// This process's id, for names no other process uses.
inline long ProcessId() {
#if defined(_WIN32)
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// A file name that swallows whatever is written to it.
inline const char* NullDevicePath() {
#if defined(_WIN32)
    return "NUL";
#else
    return "/dev/null";
#endif
}

// Sleeps `span` at least. MinGW-w64's sleep_for does not sleep at all below a
// millisecond; there the rest is waited out awake, as a decoder's work would
// take it.
inline void SleepAtLeast(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    std::this_thread::sleep_for(span);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace Kestro::Testing
