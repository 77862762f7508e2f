#pragma once
// How many times slower a sanitizer build runs: bounds on a run scale with it.

namespace Kestro::Testing {

inline int SlowFactor() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 4;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

}  // namespace Kestro::Testing
