#pragma once
// What the renderer's fuzz targets measure by: the pattern their frames hold
// and the reading of what the device got. In a file of its own, which the
// fuzz build compiles without coverage: it is the oracle, not what is fuzzed,
// and uninstrumented it costs a fraction.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/StreamFormat.h"

namespace Kestro::Testing::Fuzz {

// Sample frames of `f` (one of the four formats) from sample `first` of a
// pattern that never repeats a run of a few samples (each sample a hash of
// its index), in values the device's mix passes through unchanged and never
// silence, so that a reading of the device's output places every piece of it.
std::vector<uint8_t> HashedPattern(const StreamFormat& f, uint64_t first, uint32_t count);

// True when `output` holds the bytes of `stream` in order, none twice, with
// silence of `format` around them, and none lost between them unless
// `lossy`; otherwise false with the reason in `why`. Silence only passes
// (a stream cut short at its start).
bool StreamInOrder(const std::vector<uint8_t>& output, const std::vector<uint8_t>& stream,
                   const StreamFormat& format, bool lossy, std::string& why);

}  // namespace Kestro::Testing::Fuzz
