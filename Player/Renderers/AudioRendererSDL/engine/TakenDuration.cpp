#include "Player/Renderers/AudioRendererSDL/engine/TakenDuration.h"

#include <algorithm>

#include "Player/Renderers/AudioRendererSDL/engine/MediaTime.h"

namespace Kestro::Player {

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

// Exact sums of fractions whose denominators are rates up to 2^32: the
// products of three of them, and the numerators over them, fit in 128 bits.
using Wide = __int128;

// floor(n / d) for d > 0.
Wide FloorDiv(Wide n, Wide d) {
    const Wide q = n / d;
    return q * d > n ? q - 1 : q;
}

}  // namespace

void TakenDuration::Add(uint32_t sampleFrames, uint32_t frameRate) {
    if (frameRate == 0) return;
    if (frameRate != rate) {
        if (rate != 0) {
            // rest / rate in units of the new rate, to the nearest.
            const Wide scaled = (Wide{rest} * frameRate * 2 + rate) / (Wide{rate} * 2);
            rest = static_cast<uint64_t>(scaled);
        }
        rate = frameRate;
    }
    // Below 2^32 x 10^6 + 2^32: far from wrapping.
    const uint64_t units = rest + uint64_t{sampleFrames} * kMicrosPerSecond;
    // Held at the longest time rather than wrapping; a step is below 2^53.
    micros = std::min(micros + static_cast<int64_t>(units / rate), kLongestMicros);
    rest = units % rate;
}

int64_t TakenDuration::Rounded() const { return rate != 0 && rest * 2 >= rate ? micros + 1 : micros; }

int64_t TakenDuration::RoundedLess(Span a, Span b) const {
    // micros + rest/r - a - b, each span split into whole microseconds and a
    // fraction; the fractions are summed over the product of their rates.
    const Wide r = rate != 0 ? rate : 1;
    const Wide ra = a.perSecond != 0 ? a.perSecond : 1;
    const Wide rb = b.perSecond != 0 ? b.perSecond : 1;
    const Wide ua = a.perSecond != 0 ? Wide{a.count} * kMicrosPerSecond : 0;
    const Wide ub = b.perSecond != 0 ? Wide{b.count} * kMicrosPerSecond : 0;
    const Wide whole = Wide{micros} - ua / ra - ub / rb;
    const Wide denominator = r * ra * rb;
    const Wide fraction = Wide{rest} * ra * rb - (ua % ra) * r * rb - (ub % rb) * r * ra;
    const Wide rounded = whole + FloorDiv(fraction * 2 + denominator, denominator * 2);
    return rounded > 0 ? static_cast<int64_t>(rounded) : 0;
}

}  // namespace Kestro::Player
