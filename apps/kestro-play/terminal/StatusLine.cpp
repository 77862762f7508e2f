#include "terminal/StatusLine.h"

#include <algorithm>
#include <vector>

#include "terminal/TerminalText.h"
#include "terminal/TimeText.h"

namespace Kestro::Play {
namespace {

constexpr int kMinBar = 12;    // "[" + 10 cells + "]"
constexpr int kMinName = 8;    // a shorter name says nothing
constexpr int kNameShare = 3;  // beside the bar, the name takes at most a third of the line
constexpr const char* kGap = "  ";

std::string Times(const StatusState& s) {
    const bool hours = NeedsHours(s.position) || NeedsHours(s.duration);
    return FormatClock(s.position, hours) + " / " + FormatClock(s.duration, hours);
}

std::string Volume(const StatusState& s) {
    return "vol " + std::to_string(s.volume) + (s.muted ? " (muted)" : "");
}

std::string Mode(const StatusState& s) {
    switch (s.mode) {
        case StatusState::Mode::Paused:
            return "paused";
        case StatusState::Mode::Ended:
            return "ended";
        case StatusState::Mode::DeviceLost:
            return "device lost";
        default:
            return "playing";
    }
}

std::string Bar(const StatusState& s, int cells) {
    const int inside = cells - 2;
    int filled = 0;
    if (s.mode == StatusState::Mode::Ended)
        filled = inside;
    else if (s.duration > 0)
        filled = static_cast<int>(std::clamp<int64_t>(s.position * inside / s.duration, 0, inside));
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(inside - filled), '-') + "]";
}

// The parts of one layout, left to right; empty ones are left out.
std::string Join(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!line.empty()) line += kGap;
        line += p;
    }
    return line;
}

int Cells(const std::vector<std::string>& parts) { return DisplayWidth(Join(parts)); }

// "2/3 Name": the place and the name read as one part.
std::string Head(const std::string& place, const std::string& name) {
    if (place.empty() || name.empty()) return place + name;
    return place + " " + name;
}

}  // namespace

std::string FormatStatus(const StatusState& s, int columns) {
    const int room = std::max(columns - 1, 1);
    const std::string place =
        s.listSize > 1 ? std::to_string(s.place) + "/" + std::to_string(s.listSize) : "";
    const std::string times = Times(s);
    const std::string volume = Volume(s);
    const std::string mode = Mode(s);
    const std::string name = SanitizeForTerminal(s.name);

    // Everything, the bar taking what the rest leaves.
    const std::string shortName = name.empty() ? "" : FitToWidth(name, std::max(kMinName, room / kNameShare));
    // The bar sits before the times, one space apart.
    const int rest = room - Cells({Head(place, shortName), times, volume, mode}) - 1;
    if (rest >= kMinBar) return Join({Head(place, shortName), Bar(s, rest) + " " + times, volume, mode});

    // No bar: the name takes what is left, if that is enough to read.
    const int forName = room - Cells({place, times, volume, mode}) - (place.empty() ? 2 : 1);
    if (!name.empty() && forName >= kMinName)
        return Join({Head(place, FitToWidth(name, forName)), times, volume, mode});

    for (const std::vector<std::string>& parts :
         {std::vector<std::string>{place, times, volume, mode}, std::vector<std::string>{times, volume, mode},
          std::vector<std::string>{times, volume}}) {
        if (Cells(parts) <= room) return Join(parts);
    }
    return FitToWidth(times, room);
}

}  // namespace Kestro::Play
