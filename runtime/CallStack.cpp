// Call-stack text for error information.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <boost/stacktrace.hpp>
#include <cstddef>
#include <sstream>
#include <string>

#include "runtime/Exception.h"

namespace Kestro {
namespace {

// The file of the module (program or library) that holds `address`, or an
// empty text.
std::string ModuleOf(const void* address) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return std::string();
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, length);
#else
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    return info.dli_fname;
#endif
}

}  // namespace

std::string GetCallStack() {
    // Called while an error is being built: a failure here must not replace
    // that error with one of its own, so any trouble gives an empty text.
    try {
        // Skip this function's own frame; the first line is the caller.
        const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
        std::ostringstream text;
        std::size_t index = 0;
        for (const boost::stacktrace::frame& frame : stack) {
            text << '#' << index++ << ' ' << frame.address();
            const std::string name = frame.name();
            if (!name.empty()) {
                text << ' ' << name;
            } else {
                // No exported name: the module at least lets addr2line finish the job.
                const std::string module = ModuleOf(frame.address());
                if (!module.empty()) text << " in " << module;
            }
            text << '\n';
        }
        return text.str();
    } catch (...) {
        return std::string();
    }
}

}  // namespace Kestro
