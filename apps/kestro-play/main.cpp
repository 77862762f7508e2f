// kestro-play: plays audio files through the Kestro SDL audio output plugin,
// loaded at run time as the Kestro player loads it.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "PlayerApp.h"
#include "ThreadsLeft.h"
#include "decode/Decoder.h"
#include "output/AudioOutput.h"
#include "playlist/Playlist.h"
#include "terminal/Terminal.h"

namespace {

// --audio-driver help: the drivers this SDL was built with.
int ListDrivers() {
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) std::printf("%s\n", SDL_GetAudioDriver(i));
    return 0;
}

int Play(Kestro::Play::Options options) {
    using namespace Kestro::Play;
    if (!options.audioDriver.empty()) ::setenv("SDL_AUDIODRIVER", options.audioDriver.c_str(), 1);
    const Playlist playlist = ExpandInputs(options.inputs);
    PlayerApp player(std::move(options), playlist.files);
    InstallExitCleanup(player.WakeFd());
    for (const std::string& problem : playlist.problems) player.Report(problem);
    player.CountSkipped(static_cast<int>(playlist.problems.size()));
    if (playlist.files.empty()) {
        if (playlist.problems.empty()) player.Report("nothing to play");
        return 1;
    }
    return player.Run();
}

// Exits once the threads the plugin let go have gone (see ThreadsLeft.h).
// A device left to threads stuck in a sound server would hold the exit
// (the plugin's own clean-up at exit waits for them): the process ends at
// once instead, its terminal restored.
int Exit(int status) {
    using namespace Kestro::Play;
    if (!DeviceLeftBehind()) {
        // A moment is enough; longer only holds up a player that gives up on a
        // lost device, whose idle device thread lingers for a second.
        WaitForOtherThreads(std::chrono::milliseconds(300));
        return status;
    }
    LeaveRawKeys();
    HideCursor(false);
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const Kestro::Play::CommandLine command = Kestro::Play::ParseCommandLine(argc, argv);
    if (!command.options) return command.exitStatus;
    if (command.options->audioDriver == "help") return ListDrivers();
    try {
        return Exit(Play(*command.options));
    } catch (const std::exception& e) {
        Kestro::Play::LeaveRawKeys();
        std::fprintf(stderr, "kestro-play: %s\n", e.what());
        return Exit(1);
    }
}
