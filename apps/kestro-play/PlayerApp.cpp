#include "PlayerApp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "decode/OutputFormat.h"
#include "output/HandOutAlarm.h"
#include "output/SpeakerLayout.h"
#include "terminal/Terminal.h"
#include "terminal/TimeText.h"

namespace Kestro::Play {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSeekStep = 5 * 1000000;      // left/right, microseconds
constexpr int64_t kFarSeekStep = 60 * 1000000;  // Page Up/Down
constexpr int kVolumeStep = 5;
constexpr auto kRefresh = 100ms;  // the status line, while it shows
// Without a status line the loop wakes for keys, signals, the source and the
// end notice as they come, and otherwise only once the renderer has taken no
// frame for a while (it takes some every half second while its clock runs):
// from then on it looks for a stalled clock or a lost device this often, so
// that either ends the player soon after its timeout (a stall counts from
// the first look that saw the clock stand). Never while paused.
constexpr auto kQuietSpell = 600ms;
constexpr auto kWatchEvery = 100ms;
// A shorter --device-timeout (0: give up at the first sight of a loss) is
// looked for this often all the time: the alarm alone would see a loss only
// after its spell.
constexpr double kEventDrivenFrom = 1.0;  // seconds
constexpr auto kShortTimeoutWatchEvery = 250ms;
constexpr auto kEscapeWait = 150ms;       // after a lone ESC, before it counts as the Escape key
constexpr auto kFirstFrameWait = 10s;     // the decoder's first frame before Open
constexpr auto kQueueFillWait = 2s;       // the decoder running ahead before a Play
constexpr double kPrefillSeconds = 1.0;   // what Play and the feeder's first pass take at once
constexpr auto kSeekWait = 10s;           // the decoder's first frame after a seek
constexpr auto kShortestStall = 500ms;    // the clock moves every device buffer: never still this long
constexpr auto kEndNoticeLimit = 15s;     // played to the end, yet no end notice
constexpr auto kTailWait = 2s;            // the clock reaching the last byte after the notice
constexpr auto kRenderReleaseWait = 10s;  // --out: SDL's close ends the recording, which must be whole
// Playing: the plugin hands a close that hangs (a stopped sound server) to a
// thread of its own after a quarter of a second; the player waits a little
// more, then leaves it to that thread, so a way out is never held up.
constexpr auto kPlayReleaseWait = 300ms;
constexpr uint32_t kDeviceFrames = 1024;  // sample frames in SDL's device buffer

std::chrono::steady_clock::duration SecondsOf(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

int64_t MicrosOf(int64_t samples, uint32_t rate) { return samples * 1000000 / rate; }
// Rounds where MicrosOf truncates, so a sample survives the trip there and back: sample 1 at 44100
// Hz is 22 microseconds, which is 0.97 samples and rounds to 1.
int64_t SamplesOf(int64_t micros, uint32_t rate) {
    return std::llround(static_cast<long double>(micros) * rate / 1000000.0L);
}

// The bit width is not compared, as it follows from the sample type.
bool SameFormat(const PcmFormat& a, const PcmFormat& b) {
    return a.sampleType == b.sampleType && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

std::string Seconds(int64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(micros) / 1e6);
    return text;
}

// The same file, whatever name leads to it.
bool SameFile(const std::string& a, const std::string& b) {
    // Device and inode together see through links and relative paths. A path that does not exist
    // yet matches nothing, so a new output file passes.
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The format a file plays in; nothing for standard input (read once only)
// and for what cannot be played.
std::optional<PcmFormat> FormatOf(const std::string& file) {
    if (file == "-") return std::nullopt;
    try {
        return Decoder(file).Format();
    } catch (const PlayError&) {
        return std::nullopt;
    }
}

}  // namespace

PlayerApp::PlayerApp(Options o, std::vector<std::string> files)
    : options(std::move(o)),
      list(std::move(files), options.loops, options.shuffle, std::random_device{}()),
      // A device that takes no audio while playing hangs: as long as a lost one is waited for.
      watch(std::max<Clock::duration>(kShortestStall, SecondsOf(options.deviceTimeout)), kEndNoticeLimit),
      deviceWatch(SecondsOf(options.deviceTimeout)),
      alarm(std::make_shared<HandOutAlarm>(kQuietSpell)),
      volume(options.volume) {
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) throw PlayError("cannot make a pipe");
    listener.reset(new EndNotice(wakePipe[1]));
}

PlayerApp::~PlayerApp() {
    view.reset();
    alarm->ReadClockOf(nullptr);
    if (output && !output->Release(ReleaseWait())) {
        // Still in use by a renderer thread: leave what it points to alive.
        if (source) source->AddRef();
        listener->AddRef();
        return;
    }
    output.reset();
    if (source) source->Stop();
    render.reset();
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

std::chrono::milliseconds PlayerApp::ReleaseWait() const {
    return render ? std::chrono::milliseconds(kRenderReleaseWait)
                  : std::chrono::milliseconds(kPlayReleaseWait);
}

void PlayerApp::Report(const std::string& line) {
    if (view) {
        view->Message(line);
    } else {
        std::fprintf(stderr, "kestro-play: %s\n", line.c_str());
        std::fflush(stderr);
    }
}

std::unique_ptr<Decoder> PlayerApp::OpenTrack(const Place& place) {
    const std::string& file = list.File(place);
    if (file == "-" && stdinTaken) {
        Report("standard input plays only once: skipped");
        failed.insert(place.index);
        return nullptr;
    }
    try {
        auto decoder = std::make_unique<Decoder>(file, nullptr, !options.out.empty());
        if (file == "-") stdinTaken = true;
        if (options.out.empty()) PlaceForDevice(*decoder);
        const uint32_t rate = decoder->Format().sampleRate;
        const int64_t duration = decoder->DurationSamples();
        const int64_t start = SamplesOf(options.start, rate);
        if (start > 0 && duration >= 0 && start >= duration)
            throw PlayError("--start " + Seconds(options.start) + " is past the end of " + file + " (" +
                            FormatClock(MicrosOf(duration, rate), NeedsHours(MicrosOf(duration, rate))) +
                            ")");
        if (start > 0) decoder->SeekToSample(start, SeekMode::Sample);
        if (options.end) decoder->SetEndSample(SamplesOf(*options.end, rate));
        return decoder;
    } catch (const PlayError& e) {
        Report(e.what());
        ++skipped;
        failed.insert(place.index);
        return nullptr;
    }
}

void PlayerApp::PlaceForDevice(Decoder& decoder) {
    // A WAV file names its channels; a device takes them in SDL's order, and
    // not every count: each channel goes to its own place in the smallest
    // layout that holds them all, of a count the device did not refuse.
    const TrackInfo& info = decoder.Info();
    const int channels = static_cast<int>(info.format.channels);
    int atLeast = channels;
    while (refusedChannels.count(static_cast<uint32_t>(atLeast)) != 0) ++atLeast;
    const uint64_t mask = info.channelMask != 0 ? info.channelMask : DefaultLayout(channels);
    const uint64_t layout = DeviceLayout(mask, atLeast);
    if (layout != 0 && layout != mask) decoder.PlayIn(layout);
}

std::optional<PlayerApp::Opened> PlayerApp::OpenFrom(std::optional<Place> place, bool forward) {
    // Every file once at most: a list of files that all fail ends, even one
    // that loops; a file that failed is not tried, nor reported, again.
    for (int tries = 0; place && tries < list.Size(); ++tries) {
        if (failed.count(place->index) == 0) {
            if (std::unique_ptr<Decoder> decoder = OpenTrack(*place))
                return Opened{*place, std::move(decoder)};
        }
        place = forward ? list.After(*place) : list.Before(*place);
    }
    return std::nullopt;
}

void PlayerApp::CheckOut() {
    if (options.out == "-" && ::isatty(STDOUT_FILENO))
        throw PlayError("will not write a WAV file to a terminal: redirect standard output");
    // A render onto its own input would destroy it.
    for (int i = 0; i < list.Size(); ++i) {
        const std::string& file = list.File(Place{i, 1});
        if (file != "-" && SameFile(file, options.out))
            throw PlayError("--out " + options.out + " is the input file " + file + " itself");
    }
    // Several files go into one WAV only when they are of one format (a
    // lone file is opened once, when it plays).
    if (list.Size() < 2) return;
    std::optional<std::pair<std::string, PcmFormat>> first;
    for (int i = 0; i < list.Size(); ++i) {
        const std::string& file = list.File(Place{i, 1});
        const std::optional<PcmFormat> f = FormatOf(file);
        if (!f) continue;  // reported when its turn comes
        if (!first) first.emplace(file, *f);
        if (!SameFormat(first->second, *f))
            throw PlayError("--out takes files of one format: " + first->first + " is " +
                            FormatText(first->second) + ", " + file + " is " + FormatText(*f));
    }
}

void PlayerApp::PrepareOutput(const TrackInfo& first) {
    if (!options.out.empty())
        render = std::make_unique<WavRender>(options.out, first.format, first.channelMask, options.volume);
    output = std::make_unique<AudioOutput>(options.plugin, !render);
    alarm->ReadClockOf(&output->Renderer());
    if (!render) {
        bool stdinIsAudio = false;
        for (int i = 0; i < list.Size(); ++i) stdinIsAudio = stdinIsAudio || list.File(Place{i, 1}) == "-";
        keys = EnterRawKeys(stdinIsAudio);
        lastKeyByte = Clock::now();
        if (!options.quiet && ::isatty(STDOUT_FILENO)) view = std::make_unique<StatusView>(keys);
    }
}

DecodingSource::Settings PlayerApp::SourceSettings() {
    DecodingSource::Settings settings;
    const int fd = wakePipe[1];
    settings.wantsNext = [fd] {
        const char byte = 1;
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    };
    const std::shared_ptr<HandOutAlarm> taken = alarm;
    settings.handOut = [taken](const PcmFrame&) { taken->Taken(); };
    if (render) {
        WavRender* r = render.get();
        settings.waitForDecoder = true;
        settings.annotate = [r](PcmFrame& frame) { r->Annotate(frame); };
        settings.handOut = [r, taken](const PcmFrame& frame) {
            r->HandedOut(frame);
            taken->Taken();
        };
    }
    return settings;
}

// A file that comes round again in a loop gets a new serial, so the serial names one playing of a
// file, not the file.
int PlayerApp::Register(const Place& place, const TrackInfo& info) {
    const int serial = ++nextSerial;
    tracks[serial] = Track{place, info};
    lastQueued = place;
    // Only the files still in the stream are looked up.
    while (tracks.size() > 64) tracks.erase(tracks.begin());
    return serial;
}

bool PlayerApp::StartStream(Opened opened, const Widened* widened) {
    const TrackInfo info = opened.decoder->Info();
    const int serial = Register(opened.place, info);
    boost::intrusive_ptr<DecodingSource> next(
        new DecodingSource(std::move(opened.decoder), serial, SourceSettings()));
    next->Start();
    if (!next->WaitForFrame(kFirstFrameWait)) {
        std::vector<std::string> why = next->TakeErrors();
        Report("cannot play " + info.name + ": no audio came from the decoder" +
               (why.empty() ? "" : " (" + why.front() + ")"));
        ++skipped;
        failed.insert(opened.place.index);
        next->Stop();
        return false;
    }
    streamFormat = info.format;
    try {
        output->Open(next.get(), listener.get(), info.format);
    } catch (const FormatRefused& refused) {
        next->Stop();
        if (widened != nullptr) throw widened->refusal;
        // The next larger count may open: the same file again, its channels
        // placed in a larger layout (standard input, or a later part of a
        // chain, cannot be read again from there).
        if (render || !opened.fromStart || list.File(opened.place) == "-") throw;
        const uint32_t channels = info.format.channels;
        refusedChannels.insert(channels);
        std::unique_ptr<Decoder> again = OpenTrack(opened.place);
        if (!again || again->Format().channels <= channels) {
            refusedChannels.erase(channels);
            if (!again) return false;
            throw;
        }
        const uint64_t was =
            info.channelMask != 0 ? info.channelMask : DefaultLayout(static_cast<int>(channels));
        const bool placed = (was & ~again->Info().channelMask) == 0;
        const Widened wider{refused,
                            "the sound device does not take " + std::to_string(channels) +
                                " channels: playing them as " + std::to_string(again->Format().channels) +
                                (placed ? ", the added ones silent"
                                        : ", those it has no place for mixed into their neighbours")};
        try {
            return StartStream(Opened{opened.place, std::move(again)}, &wider);
        } catch (const FormatRefused&) {
            refusedChannels.erase(channels);
            throw;
        }
    }
    if (widened != nullptr) Report(widened->notice);
    if (render) render->DeviceOpened();
    // The renderer no longer reads the stream before.
    std::swap(source, next);
    if (next) next->Stop();
    output->Control().SetVolume(muted ? 0 : volume);
    lastKnown = Where{serial, 0};
    watch.Restart(Clock::now(), listener->Notices());
    Prefill();
    if (!paused) output->Renderer().Play();
    return true;
}

void PlayerApp::Prefill() {
    // Play takes its first fill on this thread, so the files that fill it
    // are given to the source now: a render would wait there for a next
    // file that only this thread can give.
    for (;;) {
        source->WaitForQueued(kPrefillSeconds, kQueueFillWait);
        if (!source->WantsNext()) return;
        ServeSource();
    }
}

void PlayerApp::ServeSource() {
    for (const std::string& error : source->TakeErrors()) {
        Report(error);
        ++skipped;
    }
    if (!source->WantsNext()) return;
    if (std::unique_ptr<Decoder> part = source->TakeNextPart()) {
        // The file goes on in another format: its next part plays as the
        // next file would, in a stream of its own.
        if (render)
            throw PlayError("--out takes files of one format: " + part->Info().name + " changes from " +
                            FormatText(streamFormat) + " midway");
        std::optional<Opened> following;
        try {
            part->BeginNextPart();
            PlaceForDevice(*part);
            following = Opened{lastQueued, std::move(part), false};
        } catch (const PlayError& e) {
            Report(e.what());
            ++skipped;
            following = OpenFrom(list.After(lastQueued), true);
        }
        if (following) {
            lastQueued = following->place;
            pending = std::move(following);
        }
        source->NoMoreTracks();
        return;
    }
    std::optional<Opened> next = OpenFrom(list.After(lastQueued), true);
    if (!next) {
        source->NoMoreTracks();
        return;
    }
    if (SameFormat(next->decoder->Format(), streamFormat)) {
        const int serial = Register(next->place, next->decoder->Info());
        source->Append(std::move(next->decoder), serial);
        return;
    }
    if (render)
        throw PlayError("--out takes files of one format: " + next->decoder->Info().name + " is " +
                        FormatText(next->decoder->Format()) + ", not " + FormatText(streamFormat));
    lastQueued = next->place;
    pending = std::move(next);
    source->NoMoreTracks();
}

bool PlayerApp::Loop() {
    for (;;) {
        Wait();
        const Outcome outcome = HandleKeys();
        if (outcome != Outcome::Continue) return outcome == Outcome::ListEnded;
        ServeSource();
        if (render && render->Failed()) return true;  // Finish says why
        const Clock::time_point now = Clock::now();
        const int64_t position = output->Renderer().GetPosition();
        const Clock::time_point still = StillSince(now, position);
        WatchDevice(now, still);
        switch (Watch(now, position, still)) {
            case EndWatch::Verdict::Ended:
                if (!pending) return true;
                // The device still holds the stream's end: opening again would drop it.
                if (!render) WaitForDeviceTail();
                {
                    // Taken first: the new stream may find its own next file in another format.
                    Opened next = std::move(*pending);
                    pending.reset();
                    if (!StartStream(std::move(next))) lastKnown.serial = 0;
                }
                continue;
            case EndWatch::Verdict::Stalled:
                throw PlayError("playback stalled at " +
                                FormatClock(output->Renderer().GetPosition(), false) +
                                ": the sound device took no audio for " +
                                Seconds(std::llround(options.deviceTimeout * 1e6)) + " s; giving up");
            case EndWatch::Verdict::NoEndNotice:
                throw PlayError("the audio library did not report the end of the stream");
            case EndWatch::Verdict::Playing:
                break;
        }
        if (view)
            Draw(paused                              ? StatusState::Mode::Paused
                 : output->Renderer().IsDeviceLost() ? StatusState::Mode::DeviceLost
                                                     : StatusState::Mode::Playing);
    }
}

int PlayerApp::WaitMs() {
    std::optional<std::chrono::milliseconds> timeout;
    // Also until a look has seen a lost device back, which the frames it
    // takes again do not tell. A device timeout shorter than the alarm's
    // spell is watched for all the time, as it asks for.
    if (!paused) {
        if (alarm->Quiet(Clock::now()) || deviceWatch.Lost())
            timeout = kWatchEvery;
        else if (options.deviceTimeout < kEventDrivenFrom)
            timeout = kShortTimeoutWatchEvery;
    }
    if (view) timeout = std::min(timeout.value_or(kRefresh), std::chrono::milliseconds(kRefresh));
    if (keyDecoder.Pending()) {
        const auto escape =
            std::chrono::duration_cast<std::chrono::milliseconds>(kEscapeWait - (Clock::now() - lastKeyByte));
        timeout = std::clamp(escape, 0ms, timeout.value_or(kEscapeWait));
    }
    return timeout ? static_cast<int>(timeout->count()) : -1;  // -1: until something comes
}

void PlayerApp::Wait() {
    const bool keysNow = keys && KeysReady();
    pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {alarm->Fd(), POLLIN, 0}, {KeyInput(), POLLIN, 0}};
    ::poll(fds, keysNow ? 3 : 2, WaitMs());
    char drain[64];
    while (::read(wakePipe[0], drain, sizeof drain) > 0) {
    }
    if ((fds[1].revents & POLLIN) != 0) alarm->Clear();
    stdinReadable = keysNow && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

PlayerApp::Outcome PlayerApp::HandleKeys() {
    std::vector<Command> commands;
    if (stdinReadable) {
        char bytes[64];
        bool closed = false;
        const size_t n = ReadInput(bytes, sizeof bytes, closed);
        if (n > 0) {
            commands = keyDecoder.Feed(bytes, n);
            lastKeyByte = Clock::now();
        }
        if (closed) keys = false;
    }
    // Comes after the new bytes are fed, so that the rest of a sequence arriving late still
    // completes it before the ESC is taken as a key of its own.
    if (keyDecoder.Pending() && Clock::now() - lastKeyByte >= kEscapeWait) {
        const std::vector<Command> expired = keyDecoder.Expire();
        commands.insert(commands.end(), expired.begin(), expired.end());
    }
    for (const Command c : commands) {
        const Outcome outcome = Act(c);
        // A quit or the end of the list drops the commands typed after it.
        if (outcome != Outcome::Continue) return outcome;
    }
    return Outcome::Continue;
}

PlayerApp::Outcome PlayerApp::Act(Command command) {
    switch (command) {
        case Command::Quit:
            return Outcome::Quit;
        case Command::TogglePause:
            TogglePause();
            break;
        case Command::SeekBack:
        case Command::SeekForward:
            SeekBy(command == Command::SeekBack ? -kSeekStep : kSeekStep);
            break;
        case Command::SeekBackFar:
        case Command::SeekForwardFar:
            SeekBy(command == Command::SeekBackFar ? -kFarSeekStep : kFarSeekStep);
            break;
        case Command::VolumeUp:
        case Command::VolumeDown:
            ChangeVolume(command == Command::VolumeUp ? kVolumeStep : -kVolumeStep);
            break;
        case Command::ToggleMute:
            // `volume` keeps its value while muted, so unmuting brings the old level back.
            muted = !muted;
            output->Control().SetVolume(muted ? 0 : volume);
            break;
        case Command::Next:
        case Command::Previous:
            return Jump(command == Command::Next);
    }
    return Outcome::Continue;
}

void PlayerApp::TogglePause() {
    paused = !paused;
    if (paused)
        output->Renderer().Pause();
    else
        output->Renderer().Play();
}

void PlayerApp::ChangeVolume(int step) {
    // A volume step also ends a mute. The range is 0 to 100: 98 plus a step of 5 stays at 100.
    volume = std::clamp(volume + step, 0, 100);
    muted = false;
    output->Control().SetVolume(volume);
}

PlayerApp::Clock::time_point PlayerApp::StillSince(Clock::time_point now, int64_t position) {
    // The clock runs at the pace of the sound from the last fill on: when
    // nothing has looked at it since that fill, it stopped (if it stands)
    // no later than the fill plus what it played from there. Positions
    // before the fill are of another stream or seek.
    const HandOutAlarm::Fill fill = alarm->LastFill();
    Clock::time_point since = now;
    if (fill.at > lastLook && fill.position && position >= *fill.position)
        since = std::min(now, fill.at + std::chrono::microseconds(position - *fill.position));
    lastLook = now;
    return since;
}

EndWatch::Verdict PlayerApp::Watch(Clock::time_point now, int64_t position, Clock::time_point stillSince) {
    EndWatch::Look look;
    look.now = now;
    look.position = position;
    look.end = MicrosOf(static_cast<int64_t>(source->HandedOutSamples()), streamFormat.sampleRate);
    look.finished = source->Finished();
    look.notices = listener->Notices();
    look.paused = paused;
    look.starved = !look.finished && source->QueuedSamples() == 0;
    look.deviceLost = output->Renderer().IsDeviceLost();
    look.stillSince = stillSince;
    return watch.Judge(look);
}

void PlayerApp::WatchDevice(Clock::time_point now, Clock::time_point stillSince) {
    switch (deviceWatch.Look(now, output->Renderer().IsDeviceLost(), paused, stillSince)) {
        case DeviceWatch::Event::Lost:
            Report("sound device lost; waiting for it");
            break;
        case DeviceWatch::Event::Back:
            Report("sound device back");
            break;
        case DeviceWatch::Event::GiveUp:
            throw PlayError("sound device lost for " + Seconds(std::llround(options.deviceTimeout * 1e6)) +
                            " s; giving up");
        case DeviceWatch::Event::None:
            break;
    }
}

// Finds the file being heard, which may be an earlier one than the source is decoding. The last
// mark at or before the played sample wins: with marks at stream samples 0 and 441000 and 450000
// played, it is the second file, 9000 samples past that mark's firstSample. The marks must be in
// rising order, since the search stops at the first one beyond.
PlayerApp::Where PlayerApp::Now() {
    const int64_t played = SamplesOf(output->Renderer().GetPosition(), streamFormat.sampleRate);
    Where where = lastKnown;
    for (const TrackMark& mark : source->Marks()) {
        if (static_cast<int64_t>(mark.streamSample) > played) break;
        where = Where{mark.track, mark.firstSample + (played - static_cast<int64_t>(mark.streamSample))};
    }
    return where;
}

void PlayerApp::Draw(StatusState::Mode mode) {
    const Where where = Now();
    const auto found = tracks.find(where.serial);
    // A serial no longer in `tracks`, or the 0 that Loop sets after a failed start, draws nothing.
    if (found == tracks.end() || !view) return;
    const Track& track = found->second;
    // Each file's lines once it plays, whichever way it came: gapless too.
    if (where.serial != shownSerial) {
        view->ShowTrack(track.info, track.place.index + 1, list.Size());
        shownSerial = where.serial;
    }
    const uint32_t rate = track.info.format.sampleRate;
    StatusState state;
    state.position = MicrosOf(where.sample, rate);
    state.duration = track.info.durationSamples >= 0 ? MicrosOf(track.info.durationSamples, rate) : -1;
    // At the end the length is what was decoded, whatever the container said.
    if (mode == StatusState::Mode::Ended) state.duration = state.position;
    state.volume = volume;
    state.muted = muted;
    state.mode = mode;
    state.place = track.place.index + 1;
    state.listSize = list.Size();
    state.name = track.info.DisplayName();
    view->Update(state);
}

void PlayerApp::SeekBy(int64_t micros) {
    const Where where = Now();
    const auto found = tracks.find(where.serial);
    if (found == tracks.end()) return;
    const Track track = found->second;
    const uint32_t rate = track.info.format.sampleRate;
    int64_t target = std::max<int64_t>(where.sample + SamplesOf(micros, rate), 0);
    if (track.info.durationSamples >= 0) target = std::min(target, track.info.durationSamples);
    const bool current = source->CurrentTrack() == where.serial;
    // Standard input is read once: only forward, and only while it decodes.
    const bool once = current ? !source->Seekable() : list.File(track.place) == "-";
    if (once && (target < where.sample || !current)) {
        Report("cannot seek back in " + track.info.DisplayName() + ": it is read once, as it comes");
        return;
    }
    std::unique_ptr<Decoder> replacement;
    if (!current) {
        // The source has gone on to the next file: this one opens again.
        replacement = OpenTrack(track.place);
        if (!replacement) return;
        try {
            replacement->GoToPart(track.info.part);  // a later part of a chain: that part
        } catch (const PlayError& e) {
            Report(e.what());
            return;
        }
    }
    Reposition(std::move(replacement), where.serial, target);
}

// Next on the last file ends the list, while Previous on the first leaves playback as it is. The
// new file is opened before anything is given up, so a failed search does not disturb the sound.
PlayerApp::Outcome PlayerApp::Jump(bool forward) {
    const auto found = tracks.find(Now().serial);
    if (found == tracks.end()) return Outcome::Continue;
    const Place from = found->second.place;
    std::optional<Opened> next = OpenFrom(forward ? list.After(from) : list.Before(from), forward);
    if (!next) return forward ? Outcome::ListEnded : Outcome::Continue;
    pending.reset();
    // The output is open for one format, so another one needs a new stream; the same one is
    // swapped into the running source.
    if (!SameFormat(next->decoder->Format(), streamFormat)) {
        StartStream(std::move(*next));
        return Outcome::Continue;
    }
    const TrackInfo info = next->decoder->Info();
    const int serial = Register(next->place, info);
    Reposition(std::move(next->decoder), serial, -1);
    return Outcome::Continue;
}

void PlayerApp::Reposition(std::unique_ptr<Decoder> replacement, int serial, int64_t target) {
    Player::IAudioRenderer& renderer = output->Renderer();
    // Paused while the source moves, so the feeder takes nothing from the
    // old position and nothing is lost from the new one.
    renderer.Pause();
    if (replacement) {
        pending.reset();  // what follows is looked for again from here
        lastQueued = tracks[serial].place;
    }
    const std::optional<int64_t> first =
        source->SeekAndHold(target, SeekMode::Near, kSeekWait, std::move(replacement), serial);
    if (!first) {
        source->ReleaseHold();
        if (!paused) renderer.Play();
        Report("seeking in " + tracks[serial].info.DisplayName() + " did not finish within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSeekWait).count()) + " s");
        return;
    }
    lastKnown = Where{serial, *first};
    renderer.Seek(0);
    source->ReleaseHold();
    watch.Restart(Clock::now(), listener->Notices());
    if (!paused) {
        Prefill();
        renderer.Play();
    }
}

void PlayerApp::WaitForDeviceTail() {
    // The end notice comes once the clock has passed the end; the last
    // bytes handed to SDL still fill the device's own buffer.
    Player::IAudioRenderer& renderer = output->Renderer();
    // The clock stops at the exact length of what was handed out, rounded
    // to the microsecond: never below this truncated one.
    const int64_t end = MicrosOf(static_cast<int64_t>(source->HandedOutSamples()), streamFormat.sampleRate);
    // Without a deadline, a clock that stops short of the end would keep the program here for
    // good.
    const auto deadline = Clock::now() + kTailWait;
    while (renderer.GetPosition() < end && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // One device buffer's worth of sound: 1024 frames at 44100 Hz take 23219 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(MicrosOf(kDeviceFrames, streamFormat.sampleRate)));
}

void PlayerApp::Finish() {
    view.reset();
    LeaveRawKeys();
    alarm->ReadClockOf(nullptr);
    if (!output->Release(ReleaseWait())) {
        source->AddRef();  // a renderer thread may still read it
        listener->AddRef();
        output.reset();
        // Playing, the sound was heard (or q asked for the end): the close is the plugin's to finish.
        if (render) throw PlayError("the audio output device did not close");
        return;
    }
    output.reset();
    if (render) {
        render->Finish();
        if (!options.quiet && options.out != "-" && ::isatty(STDOUT_FILENO)) {
            const int64_t length =
                MicrosOf(static_cast<int64_t>(source->HandedOutSamples()), streamFormat.sampleRate);
            std::printf("kestro-play: wrote %s (%s, %s)\n", options.out.c_str(),
                        FormatClock(length, NeedsHours(length)).c_str(), FormatText(streamFormat).c_str());
        }
    }
    source->Stop();
}

int PlayerApp::Run() {
    if (!options.out.empty()) CheckOut();
    std::optional<Opened> first = OpenFrom(Place{}, true);
    if (!first) return 1;  // every file has been reported
    PrepareOutput(first->decoder->Info());
    bool played = StartStream(std::move(*first));
    // A file can open and still give no sound, so the search goes on after it. Loop uses `source`
    // without a check and must not start until a stream has.
    while (!played) {
        std::optional<Opened> next = OpenFrom(list.After(lastQueued), true);
        if (!next) return 1;
        played = StartStream(std::move(*next));
    }
    const bool ended = Loop();
    // After a quit, neither the final status nor the wait for the device is wanted; a render has
    // no device sound to wait for.
    if (ended && !render) {
        Draw(StatusState::Mode::Ended);
        WaitForDeviceTail();
    }
    Finish();
    // One skipped file is enough for exit status 1, even if all the others played.
    return skipped > 0 ? 1 : 0;
}

}  // namespace Kestro::Play
