// Call-stack text for error information.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "runtime/Exception.h"

namespace Kestro {
namespace {

// Where an address lies: the file of its module (program or library) and,
// when the module's own table tells it, the nearest exported name at or
// before it ("name+0x12"); either may be empty.
struct Place {
    std::string module;
    std::string name;
};

#if defined(_WIN32)

// The nearest name in the export table of the PE image at `base`, for the
// image-relative address `rva`. Windows modules carry no other symbols at
// run time; like the dynamic symbol table on Linux, this names what the
// module exports.
std::string ExportedNameBefore(const uint8_t* base, uintptr_t rva) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return std::string();
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (table.VirtualAddress == 0) return std::string();
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + table.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const char* best = nullptr;
    DWORD bestRva = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD function = functions[ordinals[i]];
        // Entries inside the table itself forward to another module: no code here.
        const bool forwarded =
            function >= table.VirtualAddress && function < table.VirtualAddress + table.Size;
        if (!forwarded && function <= rva && function >= bestRva) {
            best = reinterpret_cast<const char*>(base + names[i]);
            bestRva = function;
        }
    }
    if (best == nullptr) return std::string();
    std::ostringstream name;
    name << boost::core::demangle(best) << "+0x" << std::hex << (rva - bestRva);
    return name.str();
}

Place PlaceOf(const void* address) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return {};
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto rva = static_cast<uintptr_t>(static_cast<const uint8_t*>(address) - base);
    return {std::string(path, length), ExportedNameBefore(base, rva)};
}

#else

Place PlaceOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0) return {};
    // Boost's frame names already come from the same table (dladdr).
    return {info.dli_fname != nullptr ? info.dli_fname : "", std::string()};
}

#endif

}  // namespace

std::string GetCallStack() {
    // Called while an error is being built: a failure here must not replace
    // that error with one of its own, so any trouble gives an empty text.
    try {
        // The text begins at the caller: the frame that returns to where this
        // call returns. How many frames the unwinder reports before it (this
        // function's own, Boost's) differs between platforms; if no frame
        // matches, only this function's own is left out.
        const void* const caller = __builtin_return_address(0);
        const boost::stacktrace::stacktrace stack;
        std::size_t first = stack.size() > 1 ? 1 : 0;
        for (std::size_t i = 0; i < stack.size(); ++i) {
            if (stack[i].address() == caller) {
                first = i;
                break;
            }
        }
        std::ostringstream text;
        std::size_t index = 0;
        for (std::size_t i = first; i < stack.size(); ++i) {
            const boost::stacktrace::frame& frame = stack[i];
            text << '#' << index++ << ' ' << frame.address();
            std::string name = frame.name();
            const Place place = name.empty() ? PlaceOf(frame.address()) : Place{};
            if (name.empty()) name = place.name;
            if (!name.empty()) text << ' ' << name;
            // Without an exact name the module lets addr2line finish the job.
            if (!place.module.empty()) text << " in " << place.module;
            text << '\n';
        }
        return text.str();
    } catch (...) {
        return std::string();
    }
}

}  // namespace Kestro
