/*
 * Finds the audio plugin's shared library and resolves its factory function. DefaultPluginPath
 * builds a path from the running executable's folder, and the Plugin constructor loads a path and
 * keeps the entry, or throws with the loader's own message.
 */
#include "output/Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "decode/Decoder.h"

#ifndef KESTRO_PLUGIN_LIBDIR
#define KESTRO_PLUGIN_LIBDIR "lib"
#endif
#ifndef KESTRO_PLUGIN_FILE
#define KESTRO_PLUGIN_FILE "libAudioRendererSDL.so"
#endif

namespace Kestro::Play {
namespace {

constexpr const char* kPluginFile = KESTRO_PLUGIN_FILE;

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

std::string DefaultPluginPath() {
    const std::string bin = ExecutableDir();
    // The install's library folder first, then the build tree's lib/.
    const std::string installed = bin + "/../" KESTRO_PLUGIN_LIBDIR "/" + kPluginFile;
    if (::access(installed.c_str(), F_OK) == 0) return installed;
    // Returned without a check: if nothing is there either, dlopen reports it with this path.
    return bin + "/../lib/" + kPluginFile;
}

Plugin::Plugin(const std::string& p) : path(p) {
    ::dlerror();
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, instead of at its
    // first call during playback.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw PlayError("cannot load the audio plugin " + path + ": " + (why ? why : "unknown error") +
                        " (use --plugin PATH to name another)");
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, Player::kCreateAudioOutputDeviceSymbol);
    const char* why = ::dlerror();
    // dlerror was emptied just before dlsym, so text found now comes from this lookup.
    if (symbol == nullptr || why != nullptr) {
        throw PlayError("the audio plugin " + path + " has no entry " +
                        Player::kCreateAudioOutputDeviceSymbol + ": " + (why ? why : "null symbol"));
    }
    entry = reinterpret_cast<Player::CreateAudioOutputDeviceFn>(symbol);
}

}  // namespace Kestro::Play
