#pragma once
// A thread-safe reference count. Exactly one caller sees 0 from ReleaseImpl,
// and that caller destroys the object.
#include <atomic>
#include <cstdint>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro {

class RefCountImpl {
public:
    RefCountImpl() noexcept = default;
    RefCountImpl(const RefCountImpl&) = delete;
    RefCountImpl& operator=(const RefCountImpl&) = delete;

    uint32_t AddRefImpl() const noexcept { return count.fetch_add(1, std::memory_order_relaxed) + 1; }

    // acq_rel: the thread that sees 0 must see every write made by the others
    // before they released, so that destruction reads finished state.
    uint32_t ReleaseImpl() const noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    uint32_t GetRefCountImpl() const noexcept { return count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<uint32_t> count{0};
};

}  // namespace Kestro

// The three counting operations of IRefCountable, carried out on a member
// named refCount. Release destroys the object through its virtual destructor
// when the count reaches 0.
#define KESTRO_IMPLEMENT_REFCOUNT                                                \
    uint32_t AddRef() const override { return refCount.AddRefImpl(); }           \
    uint32_t GetRefCount() const override { return refCount.GetRefCountImpl(); } \
    uint32_t Release() const override {                                          \
        const uint32_t remaining = refCount.ReleaseImpl();                       \
        if (remaining == 0) delete this;                                         \
        return remaining;                                                        \
    }
