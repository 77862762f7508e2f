// Times typed on the command line and shown on the status line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "terminal/TimeText.h"

namespace Kestro::Testing {
namespace {

using Play::FormatClock;
using Play::ParseTime;

// Checks both directions of time text with tables of rows: ParseTime turns typed text into whole
// microseconds or an empty optional, and FormatClock turns microseconds into the displayed clock.
// Parsing rounds to the nearest microsecond, while display cuts down to tenths. Expected values
// are built from this count of microseconds in a second.
constexpr int64_t kSecond = 1000000;

TEST(ParseTime, TakesSecondsAndClockForms) {
    const struct {
        const char* text;
        // For example, 01:02:03.5 is 3600 + 120 + 3 = 3723 seconds plus 500000 microseconds.
        int64_t micros;
    } rows[] = {
        {"0", 0},
        {"90", 90 * kSecond},
        {"90.25", 90 * kSecond + 250000},
        {"1:30", 90 * kSecond},
        {"1:30.5", 90 * kSecond + 500000},
        {"90:00", 5400 * kSecond},  // minutes run on without hours
        {"01:02:03.5", 3723 * kSecond + 500000},
        {"2:59:57", 10797 * kSecond},
        {"0.0000005", 1},  // the seventh decimal rounds
        {"0.0000004", 0},
        {"0.123456789", 123457},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const std::optional<int64_t> got = ParseTime(r.text);
        // Must be fatal, since the next line dereferences the optional; a refused row therefore
        // also ends the test before later rows.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, r.micros);
    }
}

// Regression: negatives and words were answered with the largest double in
// the message, NaN played from the start, and 1:30 was refused.
TEST(ParseTime, RefusesWhatIsNotATime) {
    // Only the leading field may exceed 59: 90:00 parses, yet 1:60 and 1:60:00 do not. The last
    // entry is about 3.6e15 microseconds, which int64_t could hold, so its refusal is a range
    // limit and not overflow.
    for (const char* text : {"",
                             "-5",
                             "+5",
                             "abc",
                             "nan",
                             "NaN",
                             "inf",
                             "-inf",
                             "1e3",
                             " 5",
                             "5 ",
                             "5.",
                             ".5",
                             "1:",
                             ":30",
                             "1:60",
                             "1:2:60",
                             "1:60:00",
                             "1:2:3:4",
                             "1.2.3",
                             "1,5",
                             "0x10",
                             "99999999999999999999",
                             "1000001:00:00"}) {
        // The quotes make the empty text and the stray spaces visible in a failure.
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_FALSE(ParseTime(text).has_value());
    }
}

TEST(FormatClock, ShowsTenthsAndHoursWhenAsked) {
    const struct {
        int64_t micros;
        // True shows the hours field even when it is zero, so 5 seconds reads 0:00:05.0; negative
        // times give dashes in either form.
        bool hours;
        const char* text;
    } rows[] = {
        {0, false, "0:00.0"},
        {59 * kSecond + 990000, false, "0:59.9"},  // cut, never ahead of the sound
        {61 * kSecond + 500000, false, "1:01.5"},
        {5 * kSecond, true, "0:00:05.0"},
        {10797 * kSecond + 300000, true, "2:59:57.3"},
        {3 * 3600 * kSecond, true, "3:00:00.0"},
        {-1, false, "--:--.-"},
        {-1, true, "-:--:--.-"},
    };
    for (const auto& r : rows) EXPECT_EQ(FormatClock(r.micros, r.hours), r.text) << r.micros;
}

}  // namespace
}  // namespace Kestro::Testing
