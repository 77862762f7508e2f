#pragma once
// The order the files play in: the list as given or shuffled, once or
// several times round. Pure: places are values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kestro::Play {

// A file's place: its index in the play order, in a round (from 1).
struct Place {
    int index = 0;
    int round = 1;
    bool operator==(const Place& o) const { return index == o.index && round == o.round; }
};

class TrackList {
public:
    // `rounds`: times through the list, 0 for ever; `seed` shuffles when
    // `shuffle` (each round in the same order).
    TrackList(std::vector<std::string> files, int rounds, bool shuffle, uint32_t seed);

    int Size() const { return static_cast<int>(order.size()); }
    const std::string& File(const Place& p) const { return files[order[static_cast<size_t>(p.index)]]; }

    // The place after `p`: past the last one, the first of the next round
    // while rounds remain; nothing after the last round.
    std::optional<Place> After(const Place& p) const;
    // The place before `p`: before the first, the last of the round before.
    std::optional<Place> Before(const Place& p) const;

private:
    std::vector<std::string> files;
    std::vector<size_t> order;
    int rounds;
};

}  // namespace Kestro::Play
