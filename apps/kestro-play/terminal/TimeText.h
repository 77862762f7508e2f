#pragma once
// Times as people type them on the command line and read them on the status
// line. Pure functions, safe on any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace Kestro::Play {

// Seconds ("90", "90.25"), m:ss ("1:30.5") or h:mm:ss ("1:02:03"), as mpv
// and ffmpeg take them: the fields after a colon are below 60, fractions are
// rounded to the microsecond. Nothing for anything else: signs, exponents,
// spaces, NaN, infinities, or more than a million hours.
std::optional<int64_t> ParseTime(const std::string& text);

// "m:ss.t", or "h:mm:ss.t" when `withHours` (tenths cut, not rounded, so the
// display never runs ahead of the sound). A negative time is unknown: the
// same shape with dashes.
std::string FormatClock(int64_t micros, bool withHours);

// Whether a status line showing `micros` needs the hours field.
inline bool NeedsHours(int64_t micros) { return micros >= int64_t{3600} * 1000000; }

}  // namespace Kestro::Play
