#pragma once
// Knobs a long or randomised test reads from the environment, so that a run
// can be lengthened, shortened or repeated without a rebuild.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Kestro::Testing {

// The number in `name` (decimal, 0x hex or 0 octal), or `fallback` when it is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// The seed in `variable` (or `fallback`), printed with how to repeat the run.
inline uint64_t SeedFromEnv(const char* variable, uint64_t fallback) {
    const uint64_t seed = EnvNumber(variable, fallback);
    const auto n = static_cast<unsigned long long>(seed);
    std::printf("seed %llu (set %s=%llu to repeat)\n", n, variable, n);
    std::fflush(stdout);
    return seed;
}

}  // namespace Kestro::Testing
