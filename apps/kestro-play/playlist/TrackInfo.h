#pragma once
// What the player knows of a file once it is open: the stream's format as
// played, its length and its tags. Plain data, copied freely.
#include <cstdint>
#include <string>

#include "decode/PcmFrame.h"

namespace Kestro::Play {

struct TrackInfo {
    std::string name;              // as given on the command line ("-" is standard input)
    PcmFormat format;              // as played
    uint64_t channelMask = 0;      // positions of the played channels (WAV speaker bits), 0 if unknown
    int64_t durationSamples = -1;  // at the played rate; -1 when unknown
    uint32_t sourceChannels = 0;   // before any downmix
    std::string codecName;
    std::string title, artist, album;  // empty when the file has none
    int part = 0;                      // of a chained file whose format changes: which, 0 the first

    // For the status line: "Title - Artist", else the file's name.
    std::string DisplayName() const {
        if (title.empty()) {
            if (name == "-") return "standard input";
            const size_t slash = name.find_last_of('/');
            return slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
        }
        return artist.empty() ? title : title + " - " + artist;
    }
};

}  // namespace Kestro::Play
