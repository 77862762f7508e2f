#pragma once
// The links of a chained Ogg file (files of Ogg put end to end, as streams
// and `cat a.ogg b.ogg` make them): each link's length, read from its page
// headers, which FFmpeg does not give per link. Reads only the file's page
// headers (27 bytes and a segment table per page of some 4 to 8 KB) and the
// first packet of each link. Main thread or any one thread.
#include <cstdint>
#include <string>
#include <vector>

namespace Kestro::Play {

struct OggLink {
    int64_t offset;  // of its first page, in bytes
    // Sample frames at the rate its decoder gives (Opus: 48 000 Hz); -1 for
    // a codec not known here (Vorbis, Opus and FLAC are).
    int64_t length;
};

// The links of the Ogg file at `path`, in order. Empty when the file is no
// Ogg file, cannot be read, or is one link only (its last page is of its
// first stream: then nothing else is read).
std::vector<OggLink> OggLinks(const std::string& path);

}  // namespace Kestro::Play
