#pragma once
// --out: the stream as the library rendered it, taken from SDL's disk-driver
// recording and written as a WAV file.
//
// The recording holds silence before Play and after the end, and silence
// wherever SDL's audio thread asked for bytes before the feeder had written
// them. Those insertions are all silence, and they never split a sample
// frame, so knowing which frames of the stream the device turns into silence
// (SilenceRun, from DeviceSilence) is enough to take exactly the stream back
// out: every sounding frame of the recording is the next sounding frame of
// the stream, and the silent ones in between are its silences.
#include <cstdint>
#include <string>
#include <vector>

#include "PcmFrame.h"

namespace Kestro::Play {

// Which sample frames of a frame the device turns into silence at a volume:
// mixes them as SDL's callback does (onto silence, at the library's mix volume).
class DeviceSilence {
public:
    DeviceSilence(const PcmFormat& format, int volume);
    void Annotate(PcmFrame& frame) const;

private:
    PcmFormat format;
    uint16_t sdlFormat;
    int mixVolume;
};

// A WAV header for `dataBytes` of samples: plain PCM or IEEE float where
// that describes the stream (up to 2 channels, 16 bits or float), else
// WAVE_FORMAT_EXTENSIBLE. `channelMask` 0 takes the usual mask for the count.
std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t channelMask, uint64_t dataBytes);

// Reads `recordingPath`, takes out the stream that `runs` describe and writes
// it to `wavPath`. Throws PlayError when the recording does not hold it.
void WriteStreamFromRecording(const std::string& recordingPath, const std::vector<SilenceRun>& runs,
                              const PcmFormat& format, uint64_t channelMask, const std::string& wavPath);

}  // namespace Kestro::Play
