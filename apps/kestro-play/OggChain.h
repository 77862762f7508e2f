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

// The length of each link of the Ogg file at `path` in sample frames at the
// rate its decoder gives (Opus: 48 000 Hz), in order; -1 for a link of a
// codec it does not know (Vorbis, Opus and FLAC it knows). Empty when the
// file is no Ogg file, cannot be read, or is one link only (its last page
// is of its first stream: then nothing else is read).
std::vector<int64_t> OggLinkLengths(const std::string& path);

}  // namespace Kestro::Play
