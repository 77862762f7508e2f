/*
 * Converts between written times and whole microseconds, in integer arithmetic throughout.
 * ParseTime splits the text at its colons, reads the seconds from the last field, then the minutes
 * and hours before it, and gives nothing as soon as a field fails. FormatClock goes the other way,
 * dividing down from tenths of a second.
 */
#include "terminal/TimeText.h"

#include <cstdio>
#include <vector>

namespace Kestro::Play {
namespace {

constexpr int64_t kMicros = 1000000;
constexpr int64_t kMaxHours = 1000000;

bool AllDigits(const std::string& s) {
    // Refusing an empty field here is what turns away "", "5.", ".5" and "1::2".
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole field of at most 10 digits (leading zeros allowed beyond that).
std::optional<int64_t> Whole(const std::string& s) {
    if (!AllDigits(s)) return std::nullopt;
    const size_t first = s.find_first_not_of('0');
    if (first != std::string::npos && s.size() - first > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// "ss" or "ss.fff": microseconds, the fraction rounded half up.
std::optional<int64_t> SecondsField(const std::string& s) {
    const size_t dot = s.find('.');
    const std::optional<int64_t> whole = Whole(s.substr(0, dot));
    if (!whole) return std::nullopt;
    int64_t micros = 0;
    if (dot != std::string::npos) {
        const std::string fraction = s.substr(dot + 1);
        if (!AllDigits(fraction)) return std::nullopt;
        // Takes six digits, padded with zeros: "25" gives 250000. The seventh alone decides the
        // rounding, and a carry needs no special case: "0.9999995" makes 1000000, one full second.
        for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        if (fraction.size() > 6 && fraction[6] >= '5') ++micros;
    }
    return *whole * kMicros + micros;
}

std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

}  // namespace

std::optional<int64_t> ParseTime(const std::string& text) {
    const std::vector<std::string> fields = SplitColons(text);
    if (fields.size() > 3) return std::nullopt;
    const std::optional<int64_t> seconds = SecondsField(fields.back());
    if (!seconds) return std::nullopt;
    int64_t total = *seconds;
    // The leading field may pass 59: "90" and "90:00" are taken, "1:90" is not.
    if (fields.size() > 1 && *seconds >= 60 * kMicros) return std::nullopt;
    int64_t minutes = 0;
    int64_t hours = 0;
    if (fields.size() >= 2) {
        const std::optional<int64_t> m = Whole(fields[fields.size() - 2]);
        if (!m || (fields.size() == 3 && *m >= 60)) return std::nullopt;
        minutes = *m;
    }
    if (fields.size() == 3) {
        const std::optional<int64_t> h = Whole(fields[0]);
        if (!h) return std::nullopt;
        hours = *h;
    }
    // Bounds each field before the multiplication, since ten digits of hours times 3600000000
    // would overflow int64_t. The sum needs its own check below: "1000000:00:01" passes this one.
    if (hours > kMaxHours || minutes > kMaxHours * 60 || *seconds > kMaxHours * 3600 * kMicros)
        return std::nullopt;
    total += (hours * 3600 + minutes * 60) * kMicros;
    if (total > kMaxHours * 3600 * kMicros) return std::nullopt;
    return total;
}

std::string FormatClock(int64_t micros, bool withHours) {
    if (micros < 0) return withHours ? "-:--:--.-" : "--:--.-";
    // For example, 3723450000 gives 37234 tenths: t = 4, s = 3 and minutes = 62, shown as
    // "1:02:03.4" or, without hours, "62:03.4".
    const int64_t tenths = micros / 100000;
    const long long t = tenths % 10;
    const long long s = tenths / 10 % 60;
    const long long minutes = tenths / 600;
    char text[48];
    if (withHours)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", minutes / 60, minutes % 60, s, t);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, s, t);
    return text;
}

}  // namespace Kestro::Play
