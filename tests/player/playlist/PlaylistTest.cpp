// What a command line's files, folders and playlists expand to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "playlist/Playlist.h"
#include "playlist/TrackList.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {
namespace {

using Play::ExpandInputs;
using Play::NameOrderLess;
using Play::Place;
using Play::PlaylistEntries;
using Play::TrackList;

// The list is in strict order, so neighbours show the ties. "1 a" and "01 b" have equal numbers
// and the text after them decides. "x1" comes before "x01", where only a leading zero differs, and
// "A.flac" before "a.flac", where only case does.
TEST(Playlist, NameOrderCountsNumbersByValue) {
    const std::vector<std::string> sorted = {"1 a.flac",  "01 b.flac", "2 b.flac", "9.flac",
                                             "10 c.flac", "10a.flac",  "A.flac",   "a.flac",
                                             "track2",    "track10",   "x1",       "x01"};
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            // Each pair is asked both ways round, and a name against itself must give false:
            // std::sort needs such a strict order.
            EXPECT_EQ(NameOrderLess(sorted[i], sorted[j]), i < j) << sorted[i] << " / " << sorted[j];
        }
    }
    // No two names tie, so sorting has just one right result; the fixed seed makes a failure
    // repeat.
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::sort(shuffled.begin(), shuffled.end(), NameOrderLess);
    EXPECT_EQ(shuffled, sorted);
}

TEST(Playlist, EntriesSkipCommentsAndTakeTheirFolder) {
    // The byte order mark stands before the first '#', and line ends are both CRLF and LF, so a
    // stray mark, '\r' or blank would show up in an entry.
    const std::string text =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:123,Artist - Title\r\n"
        "one.flac\r\n"
        "\r\n"
        "   sub/two.opus  \r\n"
        "/abs/three.mp3\n"
        "file:///abs/four.wav\n"
        "# a comment\n";
    EXPECT_EQ(PlaylistEntries(text, "/music"),
              (std::vector<std::string>{"/music/one.flac", "/music/sub/two.opus", "/abs/three.mp3",
                                        "/abs/four.wav"}));
}

class PlaylistFiles : public ::testing::Test {
protected:
    // Makes a file with the folders above it and returns its full path. For "album/sub/b.flac" the
    // loop stops at the slash after "album", then at the one after "sub".
    std::string Make(const std::string& relative, const std::string& text = "x") {
        const std::string path = dir.Path() + "/" + relative;
        for (size_t slash = path.find('/', dir.Path().size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            // mkdir fails on a folder that exists, so each folder is recorded once, by the call
            // that made it.
            if (::mkdir(folder.c_str(), 0755) == 0) made.push_back(folder);
        }
        std::ofstream(path) << text;
        made.push_back(path);
        return path;
    }
    // Goes backwards because remove() takes a folder only when it is empty, and folders are
    // recorded before what they hold.
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::remove(it->c_str());
    }
    TempDir dir;
    std::vector<std::string> made;
};

TEST_F(PlaylistFiles, FoldersGiveTheirAudioFilesInNameOrder) {
    Make("album/10 ten.flac");
    Make("album/2 two.FLAC");
    Make("album/cover.jpg");
    Make("album/notes.txt");
    Make("album/.hidden.mp3");
    Make("album/disc 2/1 one.opus");
    const std::string root = dir.Path() + "/album";
    // "2 two" precedes "10 ten" by value, though '1' sorts before '2' as a character. The
    // upper-case extension counts as audio; the hidden .mp3 does not appear.
    EXPECT_EQ(
        ExpandInputs({root}).files,
        (std::vector<std::string>{root + "/2 two.FLAC", root + "/10 ten.flac", root + "/disc 2/1 one.opus"}));
}

// Regression: album/sub/loop -> .. listed every file of the album again and
// again (48 entries for 11 files). Each file comes once, however many links
// lead back to a folder already walked; a folder named twice plays twice.
TEST_F(PlaylistFiles, LinkLoopsInFoldersListEachFileOnce) {
    const std::string a = Make("album/a.flac");
    const std::string b = Make("album/sub/b.flac");
    const std::string root = dir.Path() + "/album";
    // A relative link target is resolved from the link's own folder, so "..", the absolute path
    // and "." all lead back to album, from two depths.
    ASSERT_EQ(::symlink("..", (root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/self").c_str()), 0);
    ASSERT_EQ(::symlink(".", (root + "/here").c_str()), 0);
    EXPECT_EQ(ExpandInputs({root}).files, (std::vector<std::string>{a, b}));
    // What was walked may be remembered only within one input; kept across inputs, it would leave
    // the second root empty.
    EXPECT_EQ(ExpandInputs({root, root}).files, (std::vector<std::string>{a, b, a, b}));
}

// The video containers the player plays when named directly play from a
// folder too; what holds no sound (a picture, a subtitle) stays out.
TEST_F(PlaylistFiles, FoldersIncludeTheVideoContainersThePlayerPlays) {
    const std::string root = dir.Path() + "/clips";
    std::vector<std::string> wanted;
    // Created in name order, so `wanted` can be compared without sorting.
    for (const char* name : {"a.mp4", "b.MKV", "c.webm", "d.mov"})
        wanted.push_back(Make("clips/" + std::string(name)));
    for (const char* name : {"e.png", "f.srt", "g.txt"}) Make("clips/" + std::string(name));
    EXPECT_EQ(ExpandInputs({root}).files, wanted);
}

// A file:// URL is the file, folder or playlist it names; other URLs go
// to FFmpeg as they are, from a playlist too.
TEST_F(PlaylistFiles, AFileUrlIsWhatItNames) {
    const std::string a = Make("my album/a b.flac");
    const std::string list =
        Make("list.m3u", "http://127.0.0.1:9/x.flac\nfile://" + dir.Path() + "/my%20album/a%20b.flac\n");
    const std::string escaped = "file://" + dir.Path() + "/my%20album";
    // The folder gives the first entry, the playlist the other two; %20 becomes a space in both
    // file URLs.
    EXPECT_EQ(ExpandInputs({escaped, "file://" + list}).files,
              (std::vector<std::string>{a, "http://127.0.0.1:9/x.flac", a}));
}

TEST_F(PlaylistFiles, PlaylistsExpandInPlaceAndOneNamingItselfEnds) {
    const std::string a = Make("a.wav");
    const std::string list = Make("list.m3u8", "a.wav\nself.m3u\n-\n");
    Make("self.m3u", "self.m3u\n");
    const Play::Playlist got = ExpandInputs({list, "-"});
    // "-" inside a playlist is a file name in that playlist's folder, while "-" as an input stays
    // as it is. The self-naming list adds no file, only one problem.
    EXPECT_EQ(got.files, (std::vector<std::string>{a, dir.Path() + "/-", "-"}));
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_NE(got.problems[0].find("self.m3u"), std::string::npos) << got.problems[0];
}

TEST(TrackList, RoundsShuffleAndTheWayBack) {
    // The arguments after the files are the number of rounds, whether to shuffle, and the seed. A
    // Place holds an index from 0 and a round from 1.
    TrackList once({"a", "b", "c"}, 1, false, 0);
    EXPECT_EQ(once.File(Place{0, 1}), "a");
    EXPECT_EQ(once.After(Place{1, 1}), (Place{2, 1}));
    EXPECT_FALSE(once.After(Place{2, 1}).has_value());
    EXPECT_FALSE(once.Before(Place{0, 1}).has_value());

    TrackList twice({"a", "b"}, 2, false, 0);
    // The last index of a round leads to index 0 of the next, and Before undoes that step.
    EXPECT_EQ(twice.After(Place{1, 1}), (Place{0, 2}));
    EXPECT_FALSE(twice.After(Place{1, 2}).has_value());
    EXPECT_EQ(twice.Before(Place{0, 2}), (Place{1, 1}));

    // Zero rounds means no last one.
    TrackList forever({"a"}, 0, false, 0);
    EXPECT_EQ(forever.After(Place{0, 500}), (Place{0, 501}));

    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) files.push_back(std::to_string(i));
    TrackList shuffled(files, 1, true, 42);
    TrackList again(files, 1, true, 42);
    std::vector<std::string> order;
    for (int i = 0; i < 50; ++i) {
        order.push_back(shuffled.File(Place{i, 1}));
        EXPECT_EQ(order.back(), again.File(Place{i, 1})) << "the same seed, the same order";
    }
    // Must come before the sorts, which rearrange both lists. Equal lists after sorting then prove
    // that no file was lost or repeated.
    EXPECT_NE(order, files);
    std::sort(order.begin(), order.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(order, files) << "every file once";
}

}  // namespace
}  // namespace Kestro::Testing
