#pragma once
// Counting operator new, for a benchmark that must show it allocates
// nothing: this header replaces the global operator new and delete, so a
// program includes it in exactly one of its files. Every allocation of the
// process goes through here (also those of the plugin, the runtime and the
// player's parts); each thread counts its own, and all count together.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Kestro::Bench {
inline thread_local uint64_t threadAllocations = 0;
inline std::atomic<uint64_t> allAllocations{0};

inline void CountAllocation() {
    ++threadAllocations;
    allAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace Kestro::Bench

// GCC, seeing the replaced operators inlined, takes their malloc and free
// for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    Kestro::Bench::CountAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Kestro::Bench::CountAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
