#pragma once
// The Windows build's playing host (tests/install/host/PlayingHost.cpp) run
// under Wine, playing through SDL's WASAPI or DirectSound driver and Wine's
// PulseAudio driver into the private daemon's null sink.
//
// Needs PULSE_SERVER (scripts/pulse-start.sh), KESTRO_WINDOWS_PLAYING_HOST
// (the host's .exe) and KESTRO_WINE_PREFIX (a Wine prefix to run it in), as
// the test stage "windows" sets them; KESTRO_WINE64 overrides Wine's 64-bit
// loader.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {

class WineHost {
public:
    WineHost() : host(Env("KESTRO_WINDOWS_PLAYING_HOST")), winePrefix(Env("KESTRO_WINE_PREFIX")) {
        const std::string override = Env("KESTRO_WINE64");
        wine64 = override.empty() ? "/usr/lib/wine/wine64" : override;
    }

    // Why the host cannot run here, or "" when it can.
    std::string Missing() const {
        if (Env("PULSE_SERVER").empty() || host.empty() || winePrefix.empty())
            return "needs PULSE_SERVER, KESTRO_WINDOWS_PLAYING_HOST and KESTRO_WINE_PREFIX "
                   "(bash scripts/test.sh windows sets them)";
        return "";
    }

    // Starts the host with `args` on SDL's `driver`, its output in
    // dir/host.out and dir/host.err. `env` adds to Wine's environment.
    ChildProcess Start(const std::string& driver, const std::vector<std::string>& args, const TempDir& dir,
                       std::map<std::string, std::string> env = {}) const {
        env.insert({{"SDL_AUDIODRIVER", driver},
                    {"WINEPREFIX", winePrefix},
                    {"WINEDEBUG", "-all"},
                    {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        std::vector<std::string> command{wine64, host};
        command.insert(command.end(), args.begin(), args.end());
        return ChildProcess::Start(command, env, dir.File("host.out"), dir.File("host.err"));
    }

private:
    static std::string Env(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr ? v : "";
    }

    std::string host;
    std::string winePrefix;
    std::string wine64;
};

}  // namespace Kestro::Testing
