/*
 * Expands inputs into one flat list of files in play order, with problem lines beside it.
 * ExpandInputs hands the inputs in turn to a single Expander, whose Add takes each for a folder, a
 * playlist or a plain file. Sub-folders recurse inside AddFolder, while playlist entries go back
 * through Add one level deeper, so a playlist can name folders, URLs and further playlists. Depth
 * 0 means an input given by the caller: it empties the set of visited folders, which the nested
 * calls then share.
 */
#include "playlist/Playlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "playlist/Url.h"

namespace Kestro::Play {
namespace {

// Playlists name playlists; past this depth one names itself.
constexpr int kMaxDepth = 8;
// A playlist larger than this is not a playlist.
constexpr std::streamsize kMaxPlaylistBytes = 16 << 20;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The dot must come after the last slash: "x/Song.FLAC" gives "flac", but "v1.2/song" gives "",
// since its dot belongs to the folder.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(name.substr(dot + 1));
}

bool IsPlaylist(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    return ext == "m3u" || ext == "m3u8";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Expander {
public:
    Playlist result;

    void Add(const std::string& name, int depth) {
        if (depth == 0) walked.clear();  // a folder named twice plays twice, as asked
        // A file:// URL is the file it names, a folder or a playlist too.
        const std::string input = FileUrlPath(name).value_or(name);
        if (input == "-") {
            result.files.push_back(input);
            return;
        }
        struct stat st {};
        // stat follows links, so a linked folder is walked too. The folder test comes first, which
        // makes a directory called "mix.m3u" a folder; a playlist that does not exist ends up
        // among the plain files.
        if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            AddFolder(input, depth);
        } else if (IsPlaylist(input) && ::stat(input.c_str(), &st) == 0) {
            AddPlaylist(input, depth);
        } else {
            result.files.push_back(input);  // a missing file is reported when it is opened
        }
    }

private:
    void AddFolder(const std::string& folder, int depth) {
        if (depth > kMaxDepth) return;
        // A link back up the tree (sub/loop -> ..) would list its files again.
        struct stat st {};
        // Device and inode identify a folder whatever path led to it. When stat fails the walk
        // goes on and leaves it to opendir to report why.
        if (::stat(folder.c_str(), &st) == 0 && !walked.insert({st.st_dev, st.st_ino}).second) return;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            result.problems.push_back("cannot read the folder " + folder + ": " + std::strerror(errno));
            return;
        }
        // Names are copied out and the handle closed before any recursion, so the walk holds one
        // directory open at most, however deep the tree.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end(), NameOrderLess);
        const size_t before = result.files.size();
        for (const std::string& name : names) {
            const std::string path = Join(folder, name);
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                AddFolder(path, depth + 1);
            else if (S_ISREG(st.st_mode) && HasAudioExtension(name))
                result.files.push_back(path);
        }
        // Files from sub-folders count, as the recursion appends to the same list; an empty folder
        // further down gets no line of its own.
        if (depth == 0 && result.files.size() == before)
            result.problems.push_back("the folder " + folder + " has no audio files");
    }

    void AddPlaylist(const std::string& path, int depth) {
        if (depth > kMaxDepth) {
            result.problems.push_back("the playlist " + path + " is nested too deep (does it name itself?)");
            return;
        }
        std::ifstream in(path, std::ios::binary);
        // Asking for one byte past the limit tells the two cases apart: a file of 16777216 bytes
        // leaves the last byte unread and passes, a larger one fills it and is refused.
        std::string text(static_cast<size_t>(kMaxPlaylistBytes) + 1, '\0');
        in.read(text.data(), kMaxPlaylistBytes + 1);
        if (in.bad()) {
            result.problems.push_back("cannot read the playlist " + path + ": " + std::strerror(errno));
            return;
        }
        text.resize(static_cast<size_t>(in.gcount()));
        if (text.size() > static_cast<size_t>(kMaxPlaylistBytes)) {
            result.problems.push_back("the playlist " + path + " is too large");
            return;
        }
        // A playlist that holds "a.flac" and then itself is read at depths 0 to 8, so a.flac is
        // listed nine times before the depth check stops it.
        for (const std::string& entry : PlaylistEntries(text, FolderOf(path))) Add(entry, depth + 1);
    }

    std::set<std::pair<dev_t, ino_t>> walked;  // folders of the current input, by device and inode
};

}  // namespace

bool NameOrderLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    int zeros = 0;  // the first difference in leading zeros: the last tie-break
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (!digit(a[i]) || !digit(b[j])) {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
            continue;
        }
        // Both at digit runs: compare their values, leading zeros aside.
        size_t ei = i, ej = j;
        while (ei < a.size() && digit(a[ei])) ++ei;
        while (ej < b.size() && digit(b[ej])) ++ej;
        size_t si = i, sj = j;
        while (si + 1 < ei && a[si] == '0') ++si;
        while (sj + 1 < ej && b[sj] == '0') ++sj;
        // With leading zeros skipped, more digits mean a larger value: "9" sorts before "10"
        // without converting either to a number, so long runs cannot overflow.
        if (ei - si != ej - sj) return ei - si < ej - sj;
        const int c = a.compare(si, ei - si, b, sj, ej - sj);
        if (c != 0) return c < 0;
        // "a01" and "a1" are equal in value; the shorter run sorts first, so "a1" leads unless a
        // later difference decides.
        if (zeros == 0 && ei - i != ej - j) zeros = ei - i < ej - j ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return zeros < 0;
}

// AddFolder filters by this list, while names given directly or in a playlist are not checked
// against it. As m3u is absent, playlists lying in a folder are passed over.
bool HasAudioExtension(const std::string& name) {
    // The video containers too: their audio plays as a file named directly does.
    static const char* const kExtensions[] = {
        "aac",  "ac3", "aif", "aifc", "aiff", "alac", "amr", "ape",  "au",   "caf", "dts", "eac3",
        "flac", "m4a", "m4b", "mka",  "mkv",  "mov",  "mp2", "mp3",  "mp4",  "mpc", "oga", "ogg",
        "opus", "ra",  "spx", "tta",  "voc",  "w64",  "wav", "weba", "webm", "wma", "wv"};
    const std::string ext = ExtensionOf(name);
    for (const char* e : kExtensions)
        if (ext == e) return true;
    return false;
}

std::vector<std::string> PlaylistEntries(const std::string& text, const std::string& folder) {
    std::vector<std::string> entries;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // Left in place, the mark would hide the "#" of a first comment line and turn it into an
        // entry.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a UTF-8 byte order mark
        first = false;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos || line[begin] == '#') continue;
        line.erase(0, begin);
        if (const std::optional<std::string> path = FileUrlPath(line)) line = *path;
        entries.push_back(line[0] == '/' || IsUrl(line) ? line : Join(folder, line));
    }
    return entries;
}

Playlist ExpandInputs(const std::vector<std::string>& inputs) {
    Expander expander;
    for (const std::string& input : inputs) expander.Add(input, 0);
    return expander.result;
}

}  // namespace Kestro::Play
