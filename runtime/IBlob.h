#pragma once
// An owned, writable byte array of fixed size.
#include <cstdint>

#include "runtime/IRefCountable.h"

namespace Kestro {

class IBlob : public virtual IRefCountable {
public:
    // The storage, the same address for the blob's whole life.
    virtual uint8_t* GetData() = 0;
    // At least the size asked of BlobFF::Create.
    virtual uint64_t GetSize() = 0;

protected:
    ~IBlob() override = default;
};

}  // namespace Kestro
