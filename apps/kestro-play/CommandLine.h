#pragma once
// kestro-play's command line: the options, parsed and checked. Usage errors
// are answered as command-line tools answer them: one line on standard
// error with the program's name, and exit status 2.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kestro::Play {

struct Options {
    std::vector<std::string> inputs;  // files, folders, playlists; "-" is standard input
    int volume = 100;
    int64_t start = 0;           // microseconds into each file
    std::optional<int64_t> end;  // microseconds into each file: stop there
    std::string out;             // WAV file to render into ("-": standard output); empty: play
    int loops = 1;               // times through the list; 0: for ever
    bool shuffle = false;
    std::string audioDriver;    // SDL audio driver; empty: SDL's choice (or SDL_AUDIODRIVER)
    double deviceTimeout = 10;  // seconds a lost sound device is waited for
    std::string plugin;
    bool quiet = false;
};

// What the command line asks for: options to play with, or an exit status
// once the parser has answered by itself (--help, --version, a usage error).
struct CommandLine {
    std::optional<Options> options;
    int exitStatus = 0;
};

// Prints what it answers by itself (help, version, usage errors).
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace Kestro::Play
