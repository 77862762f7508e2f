#pragma once
// The blob factory.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "runtime/IBlob.h"
#include "runtime/KestroRuntimeExport.h"

namespace Kestro::Proc {

class KESTRO_RUNTIME_API BlobFF {
public:
    // A new blob of `size` bytes (contents unspecified) with one reference for
    // the caller; empty when the storage cannot be had.
    static boost::intrusive_ptr<IBlob> Create(uint64_t size);
};

}  // namespace Kestro::Proc
