#pragma once
// Helpers for tests that record the device with SDL's disk driver.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace Kestro::Testing {

// A fresh file name under the system's temp folder ($TMPDIR or /tmp; the
// user's temp folder on Windows), unique to this process.
inline std::string TempPath(const std::string& name) {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) dir = "/tmp";
    return (dir / ("kestro-" + std::to_string(ProcessId()) + "-" + name)).string();
}

// Points SDL's disk driver at `path` and sets its pace; call before the
// device is opened. delayMs 0 runs flat out.
inline void UseDiskDriver(const std::string& path, int delayMs) {
    SetEnv("SDL_AUDIODRIVER", "disk");
    SetEnv("SDL_DISKAUDIOFILE", path);
    SetEnv("SDL_DISKAUDIODELAY", std::to_string(delayMs));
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
