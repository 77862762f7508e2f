#pragma once
// Where a program that a test runs lives.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace Kestro::Testing {

// `name` itself when it holds a folder; else the first program of that name
// on PATH (on Windows also with ".exe"); "" when there is none.
inline std::string ProgramPath(const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return name;
#ifdef _WIN32
    const char separator = ';';
    const std::vector<std::string> names = {name, name + ".exe"};
#else
    const char separator = ':';
    const std::vector<std::string> names = {name};
#endif
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    for (size_t from = 0; from <= folders.size();) {
        const size_t to = std::min(folders.find(separator, from), folders.size());
        const std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (folder.empty()) continue;
        for (const std::string& n : names) {
            const fs::path candidate = fs::path(folder) / n;
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec)) continue;
#ifndef _WIN32
            if (::access(candidate.c_str(), X_OK) != 0) continue;
#endif
            return candidate.string();
        }
    }
    return "";
}

inline bool HaveProgram(const std::string& name) { return !ProgramPath(name).empty(); }

}  // namespace Kestro::Testing
