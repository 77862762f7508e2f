#pragma once
// A library loaded at run time, as a host loads the plugin: dlopen on Linux,
// LoadLibrary on Windows. Unloaded when it goes.
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Kestro::Testing {

class SharedLibrary {
public:
    explicit SharedLibrary(const char* path) {
#if defined(_WIN32)
        handle = ::LoadLibraryA(path);
#else
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
        if (handle == nullptr) error = LastError();
    }
    ~SharedLibrary() {
        if (handle == nullptr) return;
#if defined(_WIN32)
        ::FreeLibrary(static_cast<HMODULE>(handle));
#else
        ::dlclose(handle);
#endif
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Loaded() const { return handle != nullptr; }
    // Whether the library at `path` is loaded in this process (by anyone).
    static bool IsLoaded(const char* path) {
#if defined(_WIN32)
        // Modules are known by their file names.
        std::string name = path;
        const size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name.erase(0, slash + 1);
        return ::GetModuleHandleA(name.c_str()) != nullptr;
#else
        void* const loaded = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (loaded != nullptr) ::dlclose(loaded);
        return loaded != nullptr;
#endif
    }
    // Why loading failed.
    const std::string& Error() const { return error; }

    // The address of the exported `name`, or null.
    void* Symbol(const char* name) const {
        if (handle == nullptr) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
#else
        return ::dlsym(handle, name);
#endif
    }

private:
    static std::string LastError() {
#if defined(_WIN32)
        return "Windows error " + std::to_string(::GetLastError());
#else
        const char* text = ::dlerror();
        return text != nullptr ? text : "unknown error";
#endif
    }

    void* handle = nullptr;
    std::string error;
};

}  // namespace Kestro::Testing
