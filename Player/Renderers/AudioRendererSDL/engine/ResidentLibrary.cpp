#include "Player/Renderers/AudioRendererSDL/engine/ResidentLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Kestro::Player {
namespace {

// An address inside this library, to find it by.
void Anchor() {}

bool PinOnce() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&Anchor)), &module) != 0;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return false;
    // Already loaded: this only marks it never to be unloaded (and takes a
    // reference that is never given back).
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

}  // namespace

bool ResidentLibrary::Pin() {
    static const bool pinned = PinOnce();
    return pinned;
}

}  // namespace Kestro::Player
