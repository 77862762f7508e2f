/*
 * Turns argv into either a filled Options or an exit status. ParseCommandLine first scans the raw
 * words for a detached loop count, then Arguments rewrites and reverses them for CLI11, which runs
 * the validators and writes through the references bound in AddOptions. Times and the loop count
 * land in Texts as plain text, and Combine converts them and checks the options against each
 * other. That order matters: Combine dereferences ParseTime results without testing them, relying
 * on the validators having accepted the same text.
 */
#include "CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/TimeText.h"

#ifndef KESTRO_VERSION
// Must be a string literal, since AddOptions joins it to the program name by literal
// concatenation.
#define KESTRO_VERSION "0.0.0"
#endif

namespace Kestro::Play {
namespace {

constexpr int kUsageError = 2;
constexpr const char* kTimeForms = "seconds, m:ss or h:mm:ss";

std::string Text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A time option's text, checked as it is parsed.
CLI::Validator TimeValidator() {
    // CLI11 takes the returned text as the error message, so an empty result accepts the value.
    // The validator only checks: the option keeps its text, and Combine parses it again.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return ParseTime(text) ? "" : "'" + text + "' is not a time (" + kTimeForms + ")";
        },
        "");
}

// A number from `low` to `high` (`whole`: an integer), said apart from a
// word that is no number.
CLI::Validator NumberValidator(double low, double high, bool whole) {
    // The bounds are captured by value because the lambda runs during the parse, after this
    // function has returned.
    return CLI::Validator(
        [low, high, whole](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use, so "5x" leaves `end` short of the
            // text's end. It also reads "inf" and "nan", and gives infinity for "1e999"; isfinite
            // turns those away.
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
                return "'" + text + "' is not a number";
            // "1e2" passes strtod as 100 but holds an "e", so it is refused here for an integer
            // option.
            if (whole && text.find_first_not_of("+-0123456789") != std::string::npos)
                return "'" + text + "' is not a whole number";
            if (value < low || value > high) return text + " is not from " + Text(low) + " to " + Text(high);
            return "";
        },
        "");
}

CLI::Validator PathValidator() {
    return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "needs a path" : ""; },
                          "");
}

CLI::Validator LoopValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (text == "inf" || text == "no") return "";
            try {
                size_t used = 0;
                // stol throws when there is no number or it overflows long, and both cases fall
                // through to the message below. `used` catches trailing characters, as in "3x".
                // The upper limit also keeps Combine's cast to int in range.
                const long n = std::stol(text, &used);
                if (used == text.size() && n >= 1 && n <= 1000000) return "";
            } catch (const std::exception&) {
            }
            return "'" + text + "' is not a count of plays (1 or more, inf or no)";
        },
        "");
}

// "--loop" alone loops for ever; a count goes only with "=", so that the
// file after it stays a file.
std::vector<std::string> Arguments(int argc, const char* const* argv) {
    // Skips argv[0] and walks backwards: "kestro-play --loop f.wav" gives {"f.wav", "--loop=inf"}.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i)
        args.emplace_back(std::strcmp(argv[i], "--loop") == 0 ? "--loop=inf" : argv[i]);
    return args;  // CLI11 takes them in reverse order
}

// Option values that wait for Combine. An empty time means the option was not given; a length can
// be resolved only once the start is known, whichever came first on the command line.
struct Texts {
    std::string start, end, length, loop = "no";
};

// Binds the options to `o` and `t` by reference, so both must outlive the parse.
void AddOptions(CLI::App& app, Options& o, Texts& t) {
    // An option given twice takes its last value, as in mpv.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Overrides the take-last default set above, which would otherwise keep only the last of
    // several files.
    app.add_option("FILE", o.inputs,
                   "Audio files, URLs, folders (their audio files in name order), .m3u/.m3u8 playlists; - "
                   "reads standard input")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--volume", o.volume, "Volume, 0 to 100 (default 100)")
        ->check(NumberValidator(0, 100, true))
        ->type_name("N");
    app.add_option("--start", t.start, "Start each file at TIME (seconds, m:ss or h:mm:ss)")
        ->check(TimeValidator())
        ->type_name("TIME");
    app.add_option("--end", t.end, "Stop each file at TIME")->check(TimeValidator())->type_name("TIME");
    app.add_option("--length", t.length, "Play TIME of each file from its start")
        ->check(TimeValidator())
        ->type_name("TIME");
    app.add_option(
           "--out", o.out,
           "Render through the plugin into FILE.wav (- for standard output) instead of a sound device, "
           "flat out")
        ->type_name("FILE.wav");
    // Shown as a flag: its count goes only with "=", so the next word is never its value.
    app.add_option("--loop", t.loop, "Play the list again and again; --loop=N plays it N times")
        ->check(LoopValidator())
        ->type_name("");
    app.add_flag("--shuffle", o.shuffle, "Play the list in a random order");
    app.add_option("--audio-driver", o.audioDriver, "SDL audio driver to play through (help lists them)")
        ->type_name("NAME");
    app.add_option("--device-timeout", o.deviceTimeout,
                   "Wait SECONDS for a lost sound device to come back, then give up (default 10)")
        ->check(NumberValidator(0, 86400, false))
        ->type_name("SECONDS");
    app.add_option("--plugin", o.plugin, "Load the plugin from PATH instead of ../lib beside the program")
        ->check(PathValidator())
        ->type_name("PATH");
    app.add_flag("-q,--quiet", o.quiet, "No status display: print nothing but errors");
    app.set_version_flag("--version", "kestro-play " KESTRO_VERSION);
    app.footer(
        "Keys while playing on a terminal: space or p pause/resume, left/right seek 5 s,\n"
        "Page Up/Page Down seek 60 s, up/down or 0/9 volume +/-5, m mute,\n"
        "> or Enter next file, < previous file, q or Esc quit.\n"
        "Without a sound device: --out FILE.wav, or pick an SDL driver with --audio-driver.");
}

// The values that need more than one option to check.
std::string Combine(const Texts& t, Options& o) {
    if (!t.start.empty()) o.start = *ParseTime(t.start);
    if (!t.end.empty()) o.end = *ParseTime(t.end);
    if (!t.length.empty()) {
        if (*ParseTime(t.length) <= 0) return "--length must be more than 0";
        // A length counts from the start, and the earlier stop wins: start 60 s, length 30 s and
        // end 80 s give a stop of 90 s, so the end stays at 80 s.
        const int64_t stop = o.start + *ParseTime(t.length);
        o.end = o.end ? std::min(*o.end, stop) : stop;
    }
    // The driver name "help" needs no files.
    if (o.inputs.empty() && o.audioDriver != "help") return "FILE is required";
    if (o.end && *o.end <= o.start) return "--end must come after --start";
    // "no" leaves Options' default of one play. Any other text here is a number the validator has
    // accepted.
    if (t.loop == "inf")
        o.loops = 0;
    else if (t.loop != "no")
        o.loops = static_cast<int>(std::stol(t.loop));
    if (!o.out.empty() && o.loops == 0) return "--out cannot hold a list that loops for ever";
    if (!o.out.empty() && !o.audioDriver.empty())
        return "--out renders without a sound device: drop --audio-driver";
    // SDL's disk driver would leave its recording, sdlaudio.raw, in the current folder.
    const char* diskFile = std::getenv("SDL_DISKAUDIOFILE");
    if (o.audioDriver == "disk" && (diskFile == nullptr || *diskFile == '\0'))
        return "--audio-driver disk records into sdlaudio.raw: use --out FILE.wav (or set SDL_DISKAUDIOFILE)";
    return "";
}

// True for one or more digits and nothing else, so "-3" and "inf" are not counts. The cast is
// needed because isdigit is undefined for negative char values.
bool IsCount(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    return true;
}

// Returns the status as well as printing, so a caller can report and store it in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "kestro-play: %s (see --help)\n", message.c_str());
    return kUsageError;
}

}  // namespace

// `options` is set only on the last path; every earlier return leaves it empty, with the status to
// exit with in exitStatus.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"Plays audio files through the Kestro SDL 2 audio output plugin.", "kestro-play"};
    Options options;
    Texts texts;
    AddOptions(app, options, texts);
    CommandLine result;
    // Stops one word early so that argv[i + 1] is a real argument. This must read the raw argv,
    // since Arguments replaces the bare "--loop". If a file named 3 exists, "--loop 3" passes and
    // 3 is played as a file.
    for (int i = 1; i + 1 < argc; ++i) {
        // "--loop 3 f.wav" would loop for ever over a file named 3.
        if (std::strcmp(argv[i], "--loop") == 0 && IsCount(argv[i + 1]) && ::access(argv[i + 1], F_OK) != 0) {
            result.exitStatus = UsageError(std::string("--loop takes a count only as --loop=") + argv[i + 1]);
            return result;
        }
        if (std::strcmp(argv[i], "--") == 0) break;
    }
    try {
        std::vector<std::string> args = Arguments(argc, argv);
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version by throwing too, with exit code 0; app.exit prints their
        // text and returns the status.
        if (e.get_exit_code() == 0) {
            result.exitStatus = app.exit(e);
            return result;
        }
        result.exitStatus = UsageError(e.what());
        return result;
    }
    const std::string problem = Combine(texts, options);
    if (!problem.empty()) {
        result.exitStatus = UsageError(problem);
        return result;
    }
    result.options = std::move(options);
    return result;
}

}  // namespace Kestro::Play
