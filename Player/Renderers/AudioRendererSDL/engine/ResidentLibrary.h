#pragma once
// Keeps the library that holds this code loaded for the life of the process,
// whatever the host unloads later: threads of the plugin (the device's
// worker, the feeder finishing an end notice, SDL's audio thread) may still
// run its code, and SDL's and the C++ run time's thread storage, after the
// host's last release. Hosts may then unload the library at any moment.
namespace Kestro::Player {

class ResidentLibrary {
public:
    // Pins the library once (later calls do nothing); true once it is pinned.
    // Thread-safe.
    static bool Pin();
};

}  // namespace Kestro::Player
