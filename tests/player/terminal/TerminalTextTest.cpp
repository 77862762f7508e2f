// Tags and names on a terminal: nothing in them may move the cursor, and
// their width is counted in cells, so the status line fits.
#include <gtest/gtest.h>

#include <string>

#include "terminal/TerminalText.h"

namespace Kestro::Testing {
namespace {

using Play::DisplayWidth;
using Play::FitToWidth;
using Play::SanitizeForTerminal;

TEST(TerminalText, ControlCharactersAndBrokenBytesCannotReachTheTerminal) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"plain", "plain"},
        {"a\033[31mred", "a [31mred"},  // an escape in a tag would recolour the screen
        {"tab\there", "tab here"},
        {"line\nbreak\r", "line break "},
        {"c1 \xC2\x9B"
         "2J",
         "c1  2J"},  // U+009B, the one-byte CSI
        {"bad \xFF byte", "bad ? byte"},
        {"cut \xE6\x97", "cut ??"},
        {"overlong \xC0\xAF", "overlong ??"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& r : rows) EXPECT_EQ(SanitizeForTerminal(r.in), r.out) << r.in;
}

TEST(TerminalText, CountsCellsNotBytes) {
    const struct {
        std::string text;
        int cells;
    } rows[] = {
        {"abc", 3},
        {"caf\xC3\xA9", 4},               // precomposed e acute
        {"cafe\xCC\x81", 4},              // e and a combining accent
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two wide CJK characters
        {"\xF0\x9F\x8E\xB5", 2},          // an emoji
        {"", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(DisplayWidth(r.text), r.cells) << r.text;
}

TEST(TerminalText, FitsToAWidthWithoutSplittingACharacter) {
    const struct {
        std::string text;
        int cells;
        std::string out;
    } rows[] = {
        {"Hello world", 20, "Hello world"},
        {"Hello world", 8, "Hello..."},
        {"Hello", 3, "Hel"},  // no room for the dots
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE", 7, "\xE6\x97\xA5\xE6\x9C\xAC..."},
        {"ab\xE6\x97\xA5", 3, "ab"},  // the wide one would overflow
    };
    for (const auto& r : rows) {
        const std::string got = FitToWidth(r.text, r.cells);
        EXPECT_EQ(got, r.out) << r.text << " in " << r.cells;
        EXPECT_LE(DisplayWidth(got), r.cells);
    }
}

}  // namespace
}  // namespace Kestro::Testing
