#pragma once
// The environment a test's child starts with: this process's, with changes.
// Made here rather than with Boost.Process's own environment, whose edits in
// Boost 1.74 read past the end of entries shorter than the name looked for.
#include <cstring>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

namespace Kestro::Testing {

class ChildEnvironment {
public:
    // Changes by name: an empty value removes the variable.
    using Changes = std::map<std::string, std::string>;

    explicit ChildEnvironment(const Changes& changes) {
        std::map<std::string, std::string> vars = Current();
        for (const auto& [name, value] : changes) {
            if (value.empty())
                vars.erase(name);
            else
                vars[name] = value;
        }
        for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
        for (std::string& e : entries) pointers.push_back(e.data());
        pointers.push_back(nullptr);
        for (const std::string& e : entries) block.append(e).push_back('\0');
        block.push_back('\0');
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // Hands the environment to Boost.Process's executor, as it sets up a
    // start: a NULL-ended list on POSIX, a block of strings on Windows.
    template <typename Executor>
    void Apply(Executor& exec) {
#ifdef _WIN32
        exec.env = block.c_str();
#else
        exec.env = pointers.data();
#endif
    }

private:
    static std::map<std::string, std::string> Current() {
        std::map<std::string, std::string> vars;
        const auto add = [&](const char* entry) {
            // Windows keeps per-drive folders as "=C:=C:\..."; the name ends at the next '='.
            const char* eq = std::strchr(entry + 1, '=');
            if (eq != nullptr) vars[std::string(entry, eq)] = eq + 1;
        };
#ifdef _WIN32
        char* strings = ::GetEnvironmentStringsA();
        for (const char* p = strings; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) add(p);
        if (strings != nullptr) ::FreeEnvironmentStringsA(strings);
#else
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) add(*e);
#endif
        return vars;
    }

    std::vector<std::string> entries;
    std::vector<char*> pointers;  // into entries, for POSIX
    std::string block;            // entries, each ended by NUL, then one more: for Windows
};

}  // namespace Kestro::Testing
