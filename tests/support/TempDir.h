#pragma once
// A fresh folder under the system's temporary folder (TMPDIR on POSIX),
// removed with everything in it unless Keep() was called: a failing test
// keeps its files for a look. Single-threaded use only.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Kestro::Testing {

class TempDir {
public:
    TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const fs::path candidate = base / ("kestro-test." + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) path = candidate.string();
        }
        if (path.empty()) throw std::runtime_error("cannot make a folder under " + base.string());
    }
    ~TempDir() {
        if (keep) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of a file in the folder.
    std::string File(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
    void Keep() { keep = true; }
    const std::string& Path() const { return path; }

private:
    std::string path;
    bool keep = false;
};

}  // namespace Kestro::Testing
