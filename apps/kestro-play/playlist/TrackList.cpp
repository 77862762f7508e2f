/*
 * Steps through the files by way of an index list that is shuffled at most once, on construction,
 * so After and Before agree on the order in each round.
 */
#include "playlist/TrackList.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace Kestro::Play {

TrackList::TrackList(std::vector<std::string> f, int r, bool shuffle, uint32_t seed)
    : files(std::move(f)), order(files.size()), rounds(r) {
    std::iota(order.begin(), order.end(), size_t{0});
    if (shuffle) {
        std::mt19937 random(seed);
        std::shuffle(order.begin(), order.end(), random);
    }
}

std::optional<Place> TrackList::After(const Place& p) const {
    if (p.index + 1 < Size()) return Place{p.index + 1, p.round};
    // With three files and two rounds, index 2 of round 1 leads to index 0 of round 2, and index 2
    // of round 2 to nothing.
    if (Size() == 0 || (rounds != 0 && p.round >= rounds)) return std::nullopt;
    return Place{0, p.round + 1};
}

std::optional<Place> TrackList::Before(const Place& p) const {
    if (p.index > 0) return Place{p.index - 1, p.round};
    if (Size() == 0 || p.round <= 1) return std::nullopt;
    return Place{Size() - 1, p.round - 1};
}

}  // namespace Kestro::Play
