// Blobs: owned byte arrays of fixed size.
#include "runtime/BlobFF.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "runtime/RefCountImpl.h"

namespace Kestro::Proc {
namespace {

class Blob final : public IBlob {
public:
    Blob(std::unique_ptr<uint8_t[]> bytes, uint64_t byteCount) : data(std::move(bytes)), size(byteCount) {}

    KESTRO_IMPLEMENT_REFCOUNT

    uint8_t* GetData() override { return data.get(); }
    uint64_t GetSize() override { return size; }

private:
    ~Blob() override = default;

    RefCountImpl refCount;
    const std::unique_ptr<uint8_t[]> data;  // fixed for the blob's life
    const uint64_t size;                    // fixed for the blob's life
};

}  // namespace

boost::intrusive_ptr<IBlob> BlobFF::Create(uint64_t size) {
    if (size > std::numeric_limits<std::size_t>::max()) return {};
    // A zero-byte blob still has a valid, unique address.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow)
                                         uint8_t[size == 0 ? 1 : static_cast<std::size_t>(size)]);
    if (!bytes) return {};
    Blob* blob = new (std::nothrow) Blob(std::move(bytes), size);
    if (blob == nullptr) return {};
    return boost::intrusive_ptr<IBlob>(blob);
}

}  // namespace Kestro::Proc
