#pragma once
// Whether this is a sanitizer build, which runs several times slower: bounds
// on a run scale with it.

namespace Kestro::Testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

inline int SlowFactor() { return kSanitizedBuild ? 4 : 1; }

}  // namespace Kestro::Testing
