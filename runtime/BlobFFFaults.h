#pragma once
// Fault injection for tests: make BlobFF::Create fail as if storage could
// not be had. Not installed for hosts.
#include <cstdint>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro::Proc {

// Called by every BlobFF::Create with the requested size; a true result makes
// that Create return an empty pointer. Null (the default) fails nothing.
using BlobCreateFailHook = bool (*)(uint64_t size);
KESTRO_RUNTIME_API void SetBlobCreateFailHook(BlobCreateFailHook hook);

}  // namespace Kestro::Proc
