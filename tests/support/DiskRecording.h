#pragma once
// Helpers for tests that record the device with SDL's disk driver.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Kestro::Testing {

// A fresh file name under the system's temp folder, unique to this process.
inline std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/kestro-" + std::to_string(::getpid()) + "-" + name;
}

// Points SDL's disk driver at `path` and sets its pace; call before the
// device is opened. delayMs 0 runs flat out.
inline void UseDiskDriver(const std::string& path, int delayMs) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset of the first occurrence of `needle` in `hay` at or after `from`, or -1.
inline long long Find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle, size_t from = 0) {
    if (needle.empty() || needle.size() > hay.size()) return -1;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (hay[i] == needle[0] && std::equal(needle.begin(), needle.end(), hay.begin() + i))
            return (long long)i;
    }
    return -1;
}

// True when every byte of `bytes` in [from, to) is `value`.
inline bool AllBytes(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to && i < bytes.size(); ++i)
        if (bytes[i] != value) return false;
    return true;
}

}  // namespace Kestro::Testing
