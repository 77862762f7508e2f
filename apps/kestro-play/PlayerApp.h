#pragma once
// kestro-play's run: the files of the command line, one stream after the
// other through the plugin, with the keys, the status display and the
// watch for the end. Main thread only.
//
// Files of one format play as one stream, gapless: the frame source goes on
// from one decoder to the next. A file in another format waits until the
// stream has been heard to its end, then the renderer is opened again on it.
#include <boost/intrusive_ptr.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "decode/Decoder.h"
#include "decode/DecodingSource.h"
#include "output/AudioOutput.h"
#include "output/DeviceWatch.h"
#include "output/EndNotice.h"
#include "output/EndWatch.h"
#include "output/HandOutAlarm.h"
#include "output/WavRender.h"
#include "playlist/TrackList.h"
#include "terminal/KeyDecoder.h"
#include "terminal/StatusView.h"

namespace Kestro::Play {

class PlayerApp {
public:
    // `files`: the command line's inputs, expanded (see Playlist).
    PlayerApp(Options options, std::vector<std::string> files);
    // On the way out after an error: the renderer goes before the source
    // and the listener it points to.
    ~PlayerApp();
    PlayerApp(const PlayerApp&) = delete;
    PlayerApp& operator=(const PlayerApp&) = delete;

    // Wakes the main loop (non-blocking): for the resize signal.
    int WakeFd() const { return wakePipe[1]; }
    // Plays the list to its end, or until q: 0 when every file played, 1
    // when one was skipped. Throws PlayError for what ends the whole run.
    int Run();
    // A line for the user (a file skipped, ...), above the status line.
    void Report(const std::string& line);
    // Files that could not be played, or not to the end.
    void CountSkipped(int count) { skipped += count; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Continue, Quit, ListEnded };
    struct Track {
        Place place;
        TrackInfo info;
    };
    struct Where {
        int serial;
        int64_t sample;  // in the file
    };
    struct Opened {
        Place place;
        std::unique_ptr<Decoder> decoder;
        bool fromStart = true;  // not a later part of a chain: the file can be opened again
    };

    // Opening files
    std::unique_ptr<Decoder> OpenTrack(const Place& place);
    // Where a decoder's channels play on the device (SpeakerLayout).
    void PlaceForDevice(Decoder& decoder);
    std::optional<Opened> OpenFrom(std::optional<Place> place, bool forward);
    void CheckOut();
    // Streams
    void PrepareOutput(const TrackInfo& first);
    // A stream opened again in a larger channel count than the device refused.
    struct Widened {
        FormatRefused refusal;  // of the count first tried, what a failure says
        std::string notice;     // the line that tells the user
    };
    bool StartStream(Opened opened, const Widened* widened = nullptr);
    DecodingSource::Settings SourceSettings();
    int Register(const Place& place, const TrackInfo& info);
    void ServeSource();
    void Prefill();  // before a Play: what its first fill takes is decoded
    // The loop
    bool Loop();
    void Wait();
    int WaitMs();  // poll's timeout: the next look that is due, or -1 (none)
    Outcome HandleKeys();
    Outcome Act(Command command);
    // The latest time the renderer's clock can have stopped, if it stands
    // at `position` now (HandOutAlarm). Each look calls it once.
    Clock::time_point StillSince(Clock::time_point now, int64_t position);
    EndWatch::Verdict Watch(Clock::time_point now, int64_t position, Clock::time_point stillSince);
    // Says when the sound device is lost and back; throws PlayError once it
    // has been lost for longer than --device-timeout.
    void WatchDevice(Clock::time_point now, Clock::time_point stillSince);
    Where Now();
    void Draw(StatusState::Mode mode);
    void SeekBy(int64_t micros);
    Outcome Jump(bool forward);
    void Reposition(std::unique_ptr<Decoder> replacement, int serial, int64_t target);
    void ChangeVolume(int step);
    void TogglePause();
    // The end
    std::chrono::milliseconds ReleaseWait() const;
    void WaitForDeviceTail();
    void Finish();

    Options options;
    TrackList list;
    int wakePipe[2] = {-1, -1};
    std::unique_ptr<WavRender> render;  // --out; before the output, which its driver settings serve
    std::unique_ptr<AudioOutput> output;
    boost::intrusive_ptr<EndNotice> listener;
    boost::intrusive_ptr<DecodingSource> source;  // the stream on the renderer
    std::map<int, Track> tracks;                  // by serial: every file given to a source
    int nextSerial = 0;
    Place lastQueued;               // the place of the last file given to the source
    std::optional<Opened> pending;  // the next file, in another format
    PcmFormat streamFormat;
    Where lastKnown{0, 0};  // where the stream stood at its last start or seek
    EndWatch watch;
    Clock::time_point lastLook;  // of the loop at the renderer's clock
    DeviceWatch deviceWatch;
    // Shared with the source's hand-out hook, which the renderer's thread runs.
    std::shared_ptr<HandOutAlarm> alarm;
    KeyDecoder keyDecoder;
    bool keys = false;
    bool stdinReadable = false;
    Clock::time_point lastKeyByte;
    std::unique_ptr<StatusView> view;
    int shownSerial = 0;  // the file whose lines the view shows
    int volume;
    bool muted = false;
    bool paused = false;
    int skipped = 0;
    bool stdinTaken = false;
    std::set<int> failed;  // places in the list of files that could not be opened: not tried again
    std::set<uint32_t> refusedChannels;  // channel counts the device would not open
};

}  // namespace Kestro::Play
