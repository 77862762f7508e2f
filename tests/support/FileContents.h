#pragma once
// Reading what a test's programs wrote into files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace Kestro::Testing {

// 0 when the file is missing.
inline size_t FileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(size);
}

// The file's last `lastBytes` bytes as text ("" when it is missing).
inline std::string ReadText(const std::string& path, size_t lastBytes = 2000) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() > lastBytes ? s.substr(s.size() - lastBytes) : s;
}

}  // namespace Kestro::Testing
