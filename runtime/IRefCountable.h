#pragma once
// The virtual base of every counted interface. Objects start at count 0; the
// creator takes the first reference by wrapping the object in a
// boost::intrusive_ptr. Slot order: destructor, AddRef, GetRefCount, Release.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro {

class IRefCountable {
protected:
    // Only Release destroys: nothing deletes a counted object from outside.
    virtual ~IRefCountable() = default;

public:
    virtual uint32_t AddRef() const = 0;
    virtual uint32_t GetRefCount() const = 0;
    virtual uint32_t Release() const = 0;
};

// Found by argument-dependent lookup for every class derived from IRefCountable.
inline void intrusive_ptr_add_ref(const IRefCountable* object) { object->AddRef(); }
inline void intrusive_ptr_release(const IRefCountable* object) { object->Release(); }

}  // namespace Kestro
