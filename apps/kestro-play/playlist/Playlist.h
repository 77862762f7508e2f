#pragma once
// The files a command line names: files as they are, folders as their audio
// files in name order (into sub-folders too), .m3u/.m3u8 playlists as their
// entries. Main thread only (it reads the file system).
#include <string>
#include <vector>

namespace Kestro::Play {

struct Playlist {
    std::vector<std::string> files;     // in play order; "-" is standard input
    std::vector<std::string> problems;  // one line each: what could not be read
};

// `inputs` as given on the command line.
Playlist ExpandInputs(const std::vector<std::string>& inputs);

// Name order as people sort numbered files: digit runs compare by value
// ("2 b" before "10 a"), the rest byte by byte. Strict weak order.
bool NameOrderLess(const std::string& a, const std::string& b);

// Whether a file name has an extension of an audio (or audio-bearing) format.
bool HasAudioExtension(const std::string& name);

// The entries of a playlist's text: comments and blank lines dropped,
// relative paths taken from `folder`.
std::vector<std::string> PlaylistEntries(const std::string& text, const std::string& folder);

}  // namespace Kestro::Play
