// kestro-play: plays an audio file through the Kestro SDL audio output
// plugin, loaded at run time as the Kestro player loads it.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Decoder.h"
#include "DecodingSource.h"
#include "FileRender.h"
#include "Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h"
#include "Plugin.h"
#include "Terminal.h"
#include "runtime/Exception.h"
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"
#include "runtime/SDLManager.h"

#ifndef KESTRO_VERSION
#define KESTRO_VERSION "0.0.0"
#endif

namespace Kestro::Play {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSeekStepSeconds = 5;
constexpr int kVolumeStep = 5;
constexpr auto kRefresh = 100ms;          // status line and key polling
constexpr auto kFirstFrameWait = 10s;     // the decoder's first frame before Open
constexpr auto kQueueFillWait = 2s;       // the decoder running ahead before a Play
constexpr auto kSeekWait = 10s;           // the decoder's first frame after a seek
constexpr auto kExactSeekWait = 120s;     // the same when counting samples from the start
constexpr auto kStallLimit = 15s;         // playing, yet the position does not move
constexpr auto kEndNoticeLimit = 15s;     // played to the end, yet no end notice
constexpr auto kReleaseWait = 10s;        // the renderer's teardown after the last release
constexpr uint32_t kDeviceFrames = 1024;  // sample frames in SDL's device buffer

struct Options {
    std::string file;
    int volume = 100;
    double start = 0.0;
    std::string out;
    std::string plugin;
    bool quiet = false;
};

// Tells the main thread, through a pipe its poll() watches, that the renderer
// has played everything handed out. Runs on the renderer's feeder thread:
// it only counts and writes one byte, never calls back into the renderer.
class EndNotice final : public Player::IPlaybackEndListener {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    explicit EndNotice(int fd) : wakeFd(fd) {}
    void OnPlaybackEnd() override {
        notices.fetch_add(1, std::memory_order_release);
        const char byte = 1;
        ssize_t ignored = ::write(wakeFd, &byte, 1);  // non-blocking: a full pipe already wakes
        (void)ignored;
    }
    uint64_t Notices() const { return notices.load(std::memory_order_acquire); }

private:
    ~EndNotice() override = default;
    RefCountImpl refCount;
    const int wakeFd;
    std::atomic<uint64_t> notices{0};
};

std::string SampleTypeName(uint32_t type) {
    switch (type) {
        case Player::kSampleTypeU8:
            return "u8";
        case Player::kSampleTypeS16:
            return "s16";
        case Player::kSampleTypeS32:
            return "s32";
        default:
            return "f32";
    }
}

std::string Clock10(int64_t micros) {
    if (micros < 0) return "--:--.-";
    const int64_t tenths = micros / 100000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return buf;
}

// The SDL audio driver asked for, and the one SDL took when none was.
std::string DriverName() {
    const char* env = std::getenv("SDL_AUDIODRIVER");
    if (env != nullptr && *env != '\0') return env;
    const char* current = SDL_GetCurrentAudioDriver();
    return current != nullptr ? std::string(current) : "default";
}

// Sound libraries below SDL (ALSA's, for one) print their own complaints on
// standard error when there is no device; the player says it in one line.
// Holds standard error on /dev/null while it lives.
class QuietStderr {
public:
    // Does nothing unless `active`.
    explicit QuietStderr(bool active) {
        if (!active) return;
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved = -1;
};

std::string SdlError() {
    const char* e = SDL_GetError();
    return e != nullptr && *e != '\0' ? e : "";
}

// SDL's disk driver waits this long after each device buffer: 0, flat out,
// unless KESTRO_PLAY_DISK_DELAY_MS asks for a pace (to watch a render, or to
// try the renderer against a slower device).
int DiskDelayMs() {
    const char* forced = std::getenv("KESTRO_PLAY_DISK_DELAY_MS");
    return forced != nullptr && *forced != '\0' ? std::max(0, std::atoi(forced)) : 0;
}

const char* kWaysOut = "use --out FILE.wav to render into a file, or choose a driver with SDL_AUDIODRIVER";

// The status lines on a terminal: title and format once, then the bar.
class StatusView {
public:
    StatusView(const Decoder& d, const std::string& file) : decoder(d) {
        const PcmFormat& f = d.Format();
        std::string name = d.Title().empty() ? file : d.Title() + "  (" + file + ")";
        std::printf("kestro-play %s\n", name.c_str());
        std::printf("%s, %u Hz, %u ch, %s", d.CodecName().c_str(), f.sampleRate, f.channels,
                    SampleTypeName(f.sampleType).c_str());
        if (d.SourceChannels() != f.channels) std::printf(" (downmixed from %u ch)", d.SourceChannels());
        std::printf("\nspace pause  left/right seek 5 s  up/down volume  m mute  q quit\n\033[?25l");
        SetCursorHidden(true);
        std::fflush(stdout);
    }
    void Update(int64_t position, int64_t duration, int volume, bool muted, bool paused) {
        const int columns = std::max(TerminalColumns(), 40);
        std::string times = Clock10(position) + " / " + Clock10(duration);
        char tail[64];
        std::snprintf(tail, sizeof tail, "  vol %3d%s  %s", volume, muted ? " (muted)" : "",
                      paused ? "paused " : "playing");
        const int barWidth =
            std::max(10, columns - 4 - static_cast<int>(times.size()) - static_cast<int>(std::strlen(tail)));
        int filled = 0;
        if (duration > 0)
            filled = static_cast<int>(std::min<int64_t>(barWidth, position * barWidth / duration));
        std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(barWidth - filled), '-') + "] ";
        std::printf("\r%s%s%s\033[K", bar.c_str(), times.c_str(), tail);
        std::fflush(stdout);
    }
    void Finish() {
        std::printf("\n\033[?25h");
        SetCursorHidden(false);
        std::fflush(stdout);
    }

private:
    const Decoder& decoder;
};

class PlayerApp {
public:
    explicit PlayerApp(Options o) : options(std::move(o)) {}
    // On the way out after an error: the renderer goes before the source and
    // the listener it points to.
    ~PlayerApp() {
        if (renderer || device || control) {
            try {
                Release();
            } catch (const std::exception&) {
                return;  // Release kept the source and the listener alive
            }
        }
        if (source) source->Stop();
        // A failed render leaves no half-written file behind.
        if (outCreated && !outComplete) ::unlink(options.out.c_str());
        if (wakePipe[0] >= 0) ::close(wakePipe[0]);
        if (wakePipe[1] >= 0) ::close(wakePipe[1]);
    }
    PlayerApp(const PlayerApp&) = delete;
    PlayerApp& operator=(const PlayerApp&) = delete;
    int Run();

private:
    void LoadDevice();
    void OpenStream();
    // Repositions at sample `sample` (exactly, or as near as the container
    // allows); plays on afterwards if `resume`.
    void SeekTo(int64_t sample, bool exact, bool resume);
    // True when the stream played to its end, false on q.
    bool Loop();
    void WaitForDeviceTail();
    void Release();

    int64_t MicrosOf(int64_t samples) const { return samples * 1000000 / format.sampleRate; }
    int64_t EndTime() { return baseTime + MicrosOf(static_cast<int64_t>(source->HandedOutSamples())); }
    int64_t DurationMicros() const {
        return decoder->DurationSamples() >= 0 ? MicrosOf(decoder->DurationSamples()) : -1;
    }

    Options options;
    bool toFile = false;
    bool outCreated = false;   // the --out file exists because of this run
    bool outComplete = false;  // and holds the whole stream
    std::string recordingPath;
    const Decoder* decoder = nullptr;  // owned by the source
    PcmFormat format;
    uint64_t channelMask = 0;
    int wakePipe[2] = {-1, -1};

    std::unique_ptr<Plugin> plugin;
    boost::intrusive_ptr<Player::IAudioOutputDevice> device;
    boost::intrusive_ptr<Player::IAudioRenderer> renderer;
    boost::intrusive_ptr<Player::IAudioRendererControl> control;
    boost::intrusive_ptr<DecodingSource> source;
    boost::intrusive_ptr<EndNotice> listener;

    int64_t baseTime = 0;  // the time given to the renderer's last Seek
    int volume = 100;
    bool muted = false;
    bool paused = false;
    bool keys = false;
    std::unique_ptr<StatusView> view;
};

int PlayerApp::Run() {
    toFile = !options.out.empty();
    volume = options.volume;
    auto ownDecoder = std::make_unique<Decoder>(options.file);
    decoder = ownDecoder.get();
    format = decoder->Format();
    channelMask = decoder->ChannelMask();
    const int64_t startSample = std::llround(options.start * format.sampleRate);
    if (options.start > 0 && decoder->DurationSamples() >= 0 && startSample >= decoder->DurationSamples()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options.start);
        throw PlayError(std::string("--start ") + seconds + " is past the end of " + options.file + " (" +
                        Clock10(DurationMicros()) + ")");
    }

    if (toFile) {
        // Refused now rather than after the whole render.
        std::FILE* probe = std::fopen(options.out.c_str(), "wb");
        if (probe == nullptr) throw PlayError("cannot write " + options.out + ": " + std::strerror(errno));
        std::fclose(probe);
        outCreated = true;
        SetTemporaryFile(options.out, 1);
    }
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) throw PlayError("cannot make a pipe");
    DecodingSource::Settings settings;
    if (toFile) {
        settings.waitForDecoder = true;
        auto silence = std::make_shared<DeviceSilence>(format, options.volume);
        settings.annotate = [silence](PcmFrame& frame) { silence->Annotate(frame); };
    }
    source.reset(new DecodingSource(std::move(ownDecoder), std::move(settings)));
    listener.reset(new EndNotice(wakePipe[1]));
    source->Start();

    LoadDevice();
    OpenStream();
    if (startSample > 0) SeekTo(startSample, true, false);

    if (!toFile) {
        keys = EnterRawKeys();
        if (!options.quiet && ::isatty(STDOUT_FILENO))
            view = std::make_unique<StatusView>(*decoder, options.file);
    }
    if (!toFile) source->WaitForQueueFull(kQueueFillWait);
    renderer->Play();
    const bool ended = Loop();
    if (ended && !toFile) WaitForDeviceTail();
    if (view) view->Finish();
    LeaveRawKeys();
    Release();

    if (toFile) {
        WriteStreamFromRecording(recordingPath, source->HandedOutRuns(), format, channelMask, options.out);
        outComplete = true;
        SetTemporaryFile("", 1);
        ::unlink(recordingPath.c_str());
        SetTemporaryFile("", 0);
        if (!options.quiet && ::isatty(STDOUT_FILENO)) {
            std::printf("kestro-play: wrote %s (%s, %u Hz, %u ch, %s)\n", options.out.c_str(),
                        Clock10(MicrosOf(static_cast<int64_t>(source->HandedOutSamples()))).c_str(),
                        format.sampleRate, format.channels, SampleTypeName(format.sampleType).c_str());
        }
    }
    const std::string late = source->Error();
    source->Stop();
    if (!late.empty()) throw PlayError("decoding stopped early: " + late);
    return 0;
}

void PlayerApp::LoadDevice() {
    if (toFile) {
        // SDL's disk driver records what the callback produced.
        const char* tmp = std::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestro-play-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw PlayError("cannot make a temporary file in " + templ.substr(0, templ.rfind('/')));
        ::close(fd);
        recordingPath = name.data();
        SetTemporaryFile(recordingPath, 0);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", recordingPath.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", std::to_string(DiskDelayMs()).c_str(), 1);
        // The disk driver announces itself on stderr; the player prints only errors.
        SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    }
    plugin = std::make_unique<Plugin>(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    try {
        const QuietStderr quiet(!toFile);
        device = plugin->Entry()();
    } catch (const std::exception& e) {
        std::string what = "DeviceAudioError";
        if (const auto* info = dynamic_cast<const boost::exception*>(&e)) {
            if (const std::string* d = boost::get_error_info<DescriptionInfo>(*info)) what = *d;
        }
        throw PlayError("cannot create the audio output device (" + what + ") with SDL audio driver '" +
                        DriverName() + "'; " + kWaysOut);
    }
    if (!device) throw PlayError("the audio plugin made no device");
    renderer = device->GetRenderer();
    control = device->GetRendererControl();
    if (!renderer || !control) throw PlayError("the audio output device has no renderer");
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        const std::string why = SdlError();
        throw PlayError("no sound device: SDL audio driver '" + DriverName() + "' failed to start" +
                        (why.empty() ? "" : " (" + why + ")") + "; " + kWaysOut);
    }
}

void PlayerApp::OpenStream() {
    if (!source->WaitForFrame(kFirstFrameWait)) {
        const std::string why = source->Error();
        throw PlayError("cannot play " + options.file + ": no audio came from the decoder" +
                        (why.empty() ? "" : " (" + why + ")"));
    }
    SDL_ClearError();
    const std::string what = std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
                             " ch, " + SampleTypeName(format.sampleType);
    bool opened = false;
    {
        const QuietStderr quiet(!toFile);
        opened = renderer->Open(source.get(), listener.get());
    }
    if (!opened) {
        const std::string why = SdlError();
        if (why.empty()) throw PlayError("the audio library refused the stream format (" + what + ")");
        throw PlayError("no sound device: SDL audio driver '" + DriverName() + "' cannot open a device for " +
                        what + " (" + why + "); " + kWaysOut);
    }
    control->SetVolume(volume);
}

void PlayerApp::SeekTo(int64_t sample, bool exact, bool resume) {
    sample = std::max<int64_t>(sample, 0);
    if (decoder->DurationSamples() >= 0) sample = std::min(sample, decoder->DurationSamples());
    // Paused while the source moves, so the feeder takes nothing from the
    // old position and nothing is lost from the new one.
    renderer->Pause();
    // An exact seek may decode from the start of the file.
    const auto bound = exact ? kExactSeekWait : kSeekWait;
    const std::optional<int64_t> first = source->SeekAndHold(sample, exact, bound);
    if (!first) {
        source->ReleaseHold();
        if (resume) renderer->Play();
        throw PlayError("seeking in " + options.file + " did not finish within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                        " s");
    }
    baseTime = MicrosOf(*first);
    renderer->Seek(baseTime);
    source->ReleaseHold();
    if (resume) {
        source->WaitForQueueFull(kQueueFillWait);
        renderer->Play();
    }
}

bool PlayerApp::Loop() {
    const int64_t duration = DurationMicros();
    uint64_t noticesSeen = 0;
    bool pastEnd = false;            // everything handed out has been played
    Clock::time_point pastEndSince;  // since then
    int64_t lastPosition = -1;
    auto lastMove = Clock::now();
    const auto fileDeadline = Clock::now() + std::chrono::seconds(120) +
                              std::chrono::microseconds(std::max<int64_t>(duration, 0) * 2);
    bool inputOpen = keys;
    for (;;) {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ::poll(fds, inputOpen ? 2 : 1, static_cast<int>(kRefresh.count()));
        char drain[64];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            bool closed = false;
            for (Key key : ReadKeys(closed)) {
                switch (key) {
                    case Key::Quit:
                        return false;
                    case Key::Space:
                        paused = !paused;
                        if (paused)
                            renderer->Pause();
                        else
                            renderer->Play();
                        lastMove = Clock::now();
                        break;
                    case Key::Left:
                    case Key::Right: {
                        const int64_t step =
                            int64_t{kSeekStepSeconds} * 1000000 * (key == Key::Left ? -1 : 1);
                        const int64_t to = renderer->GetPosition() + step;
                        SeekTo(static_cast<int64_t>(
                                   std::llround(static_cast<double>(to) * format.sampleRate / 1e6)),
                               false, !paused);
                        noticesSeen = listener->Notices();
                        lastMove = Clock::now();
                        break;
                    }
                    case Key::Up:
                    case Key::Down:
                        volume = std::clamp(volume + (key == Key::Up ? kVolumeStep : -kVolumeStep), 0, 100);
                        muted = false;
                        control->SetVolume(volume);
                        break;
                    case Key::Mute:
                        muted = !muted;
                        control->SetVolume(muted ? 0 : volume);
                        break;
                }
            }
            if (closed || (fds[1].revents & (POLLHUP | POLLERR)) != 0) inputOpen = false;
        }

        const int64_t position = renderer->GetPosition();
        // The end counts once it is told and true: a notice from before a
        // seek must not end the new position.
        const uint64_t notices = listener->Notices();
        if (notices != noticesSeen) {
            noticesSeen = notices;
            if (source->Finished() && position >= EndTime() - 10000) {
                if (view) view->Update(position, duration, volume, muted, paused);
                return true;
            }
        }
        if (view) view->Update(position, duration, volume, muted, paused);

        const auto now = Clock::now();
        // The clock idles about the end while silence plays; the notice is
        // due within a half or two.
        if (!paused && source->Finished() && position >= EndTime()) {
            if (!pastEnd) pastEndSince = now;
            pastEnd = true;
            if (now - pastEndSince > kEndNoticeLimit)
                throw PlayError("the audio library did not report the end of the stream");
        } else {
            pastEnd = false;
        }
        if (position != lastPosition || paused) {
            lastPosition = position;
            lastMove = now;
        } else if (now - lastMove > kStallLimit) {
            throw PlayError("playback stalled at " + Clock10(position) +
                            ": the sound device takes no more audio");
        }
        if (toFile && now > fileDeadline)
            throw PlayError("rendering into " + options.out + " did not finish in time");
    }
}

void PlayerApp::WaitForDeviceTail() {
    // The renderer says the end once its clock has passed it; the device and
    // the sound server behind it still hold the last buffer or two.
    const auto deadline = Clock::now() + 2s;
    while (renderer->GetPosition() < EndTime() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const auto tail = std::chrono::microseconds(int64_t{2} * kDeviceFrames * 1000000 / format.sampleRate);
    std::this_thread::sleep_for(tail + 250ms);
}

void PlayerApp::Release() {
    // The renderer may be inside the end listener on its feeder thread and
    // go only when that returns: wait for the last device to be gone (which
    // also closes SDL's device and so finishes the recording) before the
    // source and the listener may go.
    control.reset();
    renderer.reset();
    device.reset();
    const auto deadline = Clock::now() + kReleaseWait;
    while (Player::SDLManager::Get().GetAudioDeviceCount() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    if (Player::SDLManager::Get().GetAudioDeviceCount() > 0) {
        // Still in use by a renderer thread: leave both alive rather than pull
        // them from under it.
        source->AddRef();
        listener->AddRef();
        throw PlayError("the audio output device did not close");
    }
}

}  // namespace
}  // namespace Kestro::Play

int main(int argc, char** argv) {
    using namespace Kestro::Play;
    Options options;
    CLI::App app{"Plays an audio file through the Kestro SDL 2 audio output plugin.", "kestro-play"};
    app.add_option("FILE", options.file, "Audio file to play: anything FFmpeg's libraries read")->required();
    app.add_option("--volume", options.volume, "Volume, 0 to 100 (default 100)")
        ->check(CLI::Range(0, 100))
        ->type_name("N");
    app.add_option("--start", options.start, "Start at SECONDS into the file")
        ->check(CLI::NonNegativeNumber)
        ->type_name("SECONDS");
    app.add_option(
           "--out", options.out,
           "Render through the plugin into FILE.wav (SDL's disk driver, flat out) instead of a sound device")
        ->type_name("FILE.wav");
    app.add_option("--plugin", options.plugin,
                   "Load the plugin from PATH instead of ../lib beside the program")
        ->type_name("PATH");
    app.add_flag("-q,--quiet", options.quiet, "No status display: print nothing but errors");
    app.set_version_flag("--version", "kestro-play " KESTRO_VERSION);
    app.footer(
        "Keys while playing on a terminal: space pause/resume, left/right seek 5 s,\n"
        "up/down volume +/-5, m mute, q quit.\n"
        "Without a sound device: --out FILE.wav, or pick an SDL driver with SDL_AUDIODRIVER.");
    CLI11_PARSE(app, argc, argv);

    InstallExitCleanup();
    try {
        PlayerApp player(options);
        return player.Run();
    } catch (const std::exception& e) {
        LeaveRawKeys();
        std::fprintf(stderr, "kestro-play: %s\n", e.what());
        return 1;
    }
}
