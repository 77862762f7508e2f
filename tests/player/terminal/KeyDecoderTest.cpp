// Key presses as terminals send them, whole or split over reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/KeyDecoder.h"

namespace Kestro::Testing {
namespace {

using Play::Command;
using Play::KeyDecoder;

// Feeds each piece in its own read, then lets a pending escape expire.
std::vector<Command> Decode(const std::vector<std::string>& reads) {
    KeyDecoder decoder;
    std::vector<Command> out;
    for (const std::string& r : reads) {
        const std::vector<Command> got = decoder.Feed(r.data(), r.size());
        out.insert(out.end(), got.begin(), got.end());
    }
    const std::vector<Command> expired = decoder.Expire();
    out.insert(out.end(), expired.begin(), expired.end());
    return out;
}

TEST(KeyDecoder, MapsTheKeysMpvUsersReachFor) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<Command> commands;
    } rows[] = {
        {"space", {" "}, {Command::TogglePause}},
        {"p", {"p"}, {Command::TogglePause}},
        {"arrows",
         {"\033[A\033[B\033[C\033[D"},
         {Command::VolumeUp, Command::VolumeDown, Command::SeekForward, Command::SeekBack}},
        {"application-mode arrows", {"\033OC\033OD"}, {Command::SeekForward, Command::SeekBack}},
        {"page up and down", {"\033[5~\033[6~"}, {Command::SeekForwardFar, Command::SeekBackFar}},
        {"0 and 9", {"09"}, {Command::VolumeUp, Command::VolumeDown}},
        {"mute", {"m"}, {Command::ToggleMute}},
        {"next and previous", {"><\n\r"}, {Command::Next, Command::Previous, Command::Next, Command::Next}},
        {"quit", {"q", "Q"}, {Command::Quit, Command::Quit}},
        {"a lone escape", {"\033"}, {Command::Quit}},
        {"two escapes", {"\033\033"}, {Command::Quit, Command::Quit}},
        {"keys without a command", {"xyz!"}, {}},
        // Regression: an arrow split over two reads was an ESC and stray letters.
        {"arrow split after ESC", {"\033", "[C"}, {Command::SeekForward}},
        {"arrow split after [", {"\033[", "D"}, {Command::SeekBack}},
        {"page up in three reads", {"\033", "[5", "~"}, {Command::SeekForwardFar}},
        // Whole sequences the player does not know go whole: F9's "20~" is not the 0 key.
        {"F9", {"\033[20~"}, {}},
        {"ctrl-right", {"\033[1;5C"}, {}},
        {"alt-x", {"\033x"}, {}},
        {"noise after ESC [", {"\033[" + std::string(40, '1') + "q"}, {Command::Quit}},
    };
    for (const auto& r : rows) EXPECT_EQ(Decode(r.reads), r.commands) << r.name;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.Feed("\033", 1).empty());
    EXPECT_TRUE(decoder.Pending());
    EXPECT_TRUE(decoder.Feed("[", 1).empty());
    EXPECT_TRUE(decoder.Pending());
    EXPECT_EQ(decoder.Feed("A", 1), std::vector<Command>{Command::VolumeUp});
    EXPECT_FALSE(decoder.Pending());
}

}  // namespace
}  // namespace Kestro::Testing
