#pragma once
// The rest of a frame that did not fit into the half it began in; the next
// fill writes it first. The rest is copied into storage of the carry-over's
// own, so that the host's frame is released at once; when no storage can be
// had for it, the frame itself is kept and the rest written from it.
// Not thread-safe: the renderer holds it under bufferMutex.
//
// Example, halves of 16 000 bytes: a frame of 12 000 bytes begun with 4 000
// bytes of room writes 4 000 and keeps 8 000; the next fill's WriteTo gives
// those 8 000 first, and frames follow from byte 8 000 of that half.
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "Player/Renderers/AudioRendererSDL/engine/FrameBytes.h"
#include "runtime/IAudioFrame.h"
#include "runtime/IBlob.h"

namespace Kestro::Player {

class FrameCarryOver {
public:
    // Where storage comes from: a blob of at least `size` bytes, or empty
    // when none can be had.
    using BlobMaker = boost::intrusive_ptr<IBlob> (*)(uint64_t size);

    explicit FrameCarryOver(BlobMaker maker);

    // Storage of `bytes` zero bytes for the stream that opens (a rest of up
    // to that length needs no more); false when it cannot be had, which
    // leaves the carry-over without storage. Forgets any rest.
    bool Reserve(uint64_t bytes);
    // Forgets the rest, keeping the storage.
    void Clear();
    // Forgets the rest and the storage.
    void Release();

    // Writes as much of the rest as fits into `room` bytes at `out`; returns
    // the bytes written.
    uint32_t WriteTo(uint8_t* out, uint32_t room);
    // Writes the head of `frame`'s `bytes` into `room` bytes at `out` and
    // keeps the rest; returns the bytes written. Call only with no rest left.
    uint32_t Begin(boost::intrusive_ptr<IAudioFrame> frame, const FrameBytes& bytes, uint8_t* out,
                   uint32_t room);

    // Bytes of the rest not written yet.
    uint32_t Remaining() const { return remaining; }
    // The rest is written from the host's frame (no storage could be had).
    bool HoldsFrame() const { return static_cast<bool>(held); }
    uint64_t StorageBytes() const;
    IBlob* Storage() const { return storage.get(); }
    void SetBlobMaker(BlobMaker maker) { makeBlob = maker; }

private:
    // Storage for a rest of `bytes`, growing it to `frameLength` when it is
    // smaller; false when none can be had (the old storage stays).
    bool StorageFor(uint32_t bytes, uint32_t frameLength);

    BlobMaker makeBlob;
    boost::intrusive_ptr<IBlob> storage;
    boost::intrusive_ptr<IAudioFrame> held;  // only while the rest is written from it
    const uint8_t* rest = nullptr;           // into storage, or into held's data
    uint32_t remaining = 0;
};

}  // namespace Kestro::Player
