#pragma once
// --out: the stream rendered through the plugin into a WAV file, exactly as
// playback goes but on SDL's disk driver, flat out. What the driver records
// flows through a pipe into the extraction of the stream and on into the
// WAV writer as it comes: memory stays flat in the stream's length, and
// nothing but the WAV file is written. Main thread, except where the parts
// say otherwise.
#include <chrono>
#include <memory>
#include <string>

#include "decode/PcmFrame.h"
#include "decode/StreamExtractor.h"
#include "output/DeviceSilence.h"
#include "output/DiskRecorder.h"
#include "output/WavWriter.h"

namespace Kestro::Play {

class WavRender {
public:
    // Begins `target` ("-": standard output) for a stream of `format` played
    // at `volume`, and points SDL's audio at the disk driver. Throws PlayError.
    WavRender(const std::string& target, const PcmFormat& format, uint64_t channelMask, int volume);
    ~WavRender();
    WavRender(const WavRender&) = delete;
    WavRender& operator=(const WavRender&) = delete;

    // For the frame source: on the decoder thread, before a frame is queued.
    void Annotate(PcmFrame& frame) const { silence.Annotate(frame); }
    // For the frame source: on the feeder thread, as a frame is handed out.
    void HandedOut(const PcmFrame& frame) { extractor.AddRuns(frame.Runs()); }
    // After the renderer has opened SDL's device.
    void DeviceOpened() { recorder->DeviceOpened(); }
    // The extraction found the recording wrong: the render cannot succeed.
    bool Failed() { return recorder->Failed(); }
    // After SDL's device has closed: the rest of the recording, then the
    // file put in place. Throws PlayError.
    void Finish();

private:
    DeviceSilence silence;
    WavWriter writer;
    StreamExtractor extractor;
    std::unique_ptr<DiskRecorder> recorder;  // reads into the extractor: made after it, gone before it
};

}  // namespace Kestro::Play
