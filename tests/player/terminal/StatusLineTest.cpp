// The status line as pure formatting: it must fit the terminal at every
// width (a line that wraps scrolls a new one every redraw), keep the times,
// and give up its parts in order as the width runs short.
#include <gtest/gtest.h>

#include <string>

#include "terminal/StatusLine.h"
#include "terminal/TerminalText.h"

namespace Kestro::Testing {
namespace {

using Play::DisplayWidth;
using Play::FormatStatus;
using Play::StatusState;

constexpr int64_t kSecond = 1000000;

StatusState State(int64_t position, int64_t duration) {
    StatusState s;
    s.position = position;
    s.duration = duration;
    return s;
}

struct Row {
    const char* name;
    StatusState state;
    const char* times;  // must be on the line at any width that holds it
};

std::vector<Row> Rows() {
    StatusState muted = State(83 * kSecond, 200 * kSecond);
    muted.muted = true;
    muted.volume = 5;
    StatusState paused = State(3 * kSecond, 12 * kSecond);
    paused.mode = StatusState::Mode::Paused;
    StatusState hours = State(10797 * kSecond, 3 * 3600 * kSecond);
    StatusState listed = State(1 * kSecond, 90 * kSecond);
    listed.place = 12;
    listed.listSize = 140;
    listed.name = "A Rather Long Title Of A Song - And Its Even Longer Artist Name";
    StatusState wide = State(1 * kSecond, 90 * kSecond);
    wide.name =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB";
    StatusState unknown = State(5 * kSecond, -1);
    return {
        {"plain", State(1300000, 12 * kSecond), "0:01.3 / 0:12.0"},
        {"muted", muted, "1:23.0 / 3:20.0"},
        {"paused", paused, "0:03.0 / 0:12.0"},
        {"three hours", hours, "2:59:57.0 / 3:00:00.0"},
        {"in a list", listed, "0:01.0 / 1:30.0"},
        {"wide name", wide, "0:01.0 / 1:30.0"},
        {"unknown length", unknown, "0:05.0 / --:--.-"},
    };
}

// Regression: below about 48 columns (56 muted, more with hours) the line
// wrapped, and every redraw scrolled the terminal.
TEST(StatusLine, FitsEveryWidthAndKeepsTheTimes) {
    for (const Row& r : Rows()) {
        for (int columns = 8; columns <= 220; ++columns) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(columns) + " columns");
            const std::string line = FormatStatus(r.state, columns);
            EXPECT_LE(DisplayWidth(line), columns - 1) << line;
            if (DisplayWidth(r.times) <= columns - 1) {
                EXPECT_NE(line.find(r.times), std::string::npos) << line;
            }
        }
    }
}

TEST(StatusLine, GivesUpTheBarFirstThenTheNameThenTheHints) {
    StatusState s = State(6 * kSecond, 12 * kSecond);
    s.place = 2;
    s.listSize = 3;
    s.name = "Song - Artist";
    s.mode = StatusState::Mode::Paused;
    const struct {
        int columns;
        bool bar, name, place, mode, volume;
    } rows[] = {
        // Everything with a bar of at least 10 cells needs 65 columns here.
        {100, true, true, true, true, true},     {65, true, true, true, true, true},
        {64, false, true, true, true, true},     {47, false, true, true, true, true},
        {46, false, false, true, true, true},    {38, false, false, true, true, true},
        {37, false, false, false, true, true},   {33, false, false, false, true, true},
        {32, false, false, false, false, true},  {25, false, false, false, false, true},
        {24, false, false, false, false, false},
    };
    for (const auto& r : rows) {
        const std::string line = FormatStatus(s, r.columns);
        SCOPED_TRACE(std::to_string(r.columns) + " columns: " + line);
        EXPECT_EQ(line.find('[') != std::string::npos, r.bar);
        EXPECT_EQ(line.find("Song") != std::string::npos, r.name);
        EXPECT_EQ(line.find("2/3") != std::string::npos, r.place);
        EXPECT_EQ(line.find("paused") != std::string::npos, r.mode);
        EXPECT_EQ(line.find("vol 100") != std::string::npos, r.volume);
    }
}

TEST(StatusLine, SaysTheStateAndTheVolume) {
    StatusState s = State(1 * kSecond, 2 * kSecond);
    s.volume = 35;
    s.muted = true;
    EXPECT_NE(FormatStatus(s, 120).find("vol 35 (muted)  playing"), std::string::npos);
    s.mode = StatusState::Mode::Paused;
    EXPECT_NE(FormatStatus(s, 120).find("paused"), std::string::npos);
    s.mode = StatusState::Mode::Ended;
    EXPECT_NE(FormatStatus(s, 120).find("ended"), std::string::npos);
    // Regression: the status said "playing" while the device was lost.
    s.mode = StatusState::Mode::DeviceLost;
    EXPECT_NE(FormatStatus(s, 120).find("device lost"), std::string::npos);
    EXPECT_EQ(FormatStatus(s, 120).find("playing"), std::string::npos);
    s.listSize = 1;
    EXPECT_EQ(FormatStatus(s, 120).find("1/1"), std::string::npos) << "a single file has no place";
}

// Regression: on files with encoder delay the container's length is longer
// than what decodes, and the bar stopped short of its end.
TEST(StatusLine, TheBarIsFullAtTheEndAndNeverOverflows) {
    StatusState s = State(9 * kSecond, 10 * kSecond);
    s.mode = StatusState::Mode::Ended;
    const std::string ended = FormatStatus(s, 80);
    EXPECT_EQ(ended.find('-'), std::string::npos) << "an ended bar has no empty cells: " << ended;
    s = State(11 * kSecond, 10 * kSecond);  // the clock past a length that was short
    const std::string past = FormatStatus(s, 80);
    EXPECT_LE(DisplayWidth(past), 79);
    EXPECT_EQ(past.find("-]"), std::string::npos) << past;
}

TEST(StatusLine, HoursShowOnBothTimesOnceEitherNeedsThem) {
    EXPECT_NE(FormatStatus(State(5 * kSecond, 3 * 3600 * kSecond), 100).find("0:00:05.0 / 3:00:00.0"),
              std::string::npos);
    EXPECT_NE(FormatStatus(State(5 * kSecond, 59 * 60 * kSecond), 100).find("0:05.0 / 59:00.0"),
              std::string::npos);
}

}  // namespace
}  // namespace Kestro::Testing
