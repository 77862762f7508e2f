/*
 * Splits a frame between the room at hand and later fills. Begin copies the head out and parks the
 * tail, in storage or by keeping the frame; WriteTo then drains it over as many calls as it takes.
 * Begin overwrites the tail's fields, so an earlier tail must be drained or cleared first.
 */
#include "Player/Renderers/AudioRendererSDL/engine/FrameCarryOver.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Kestro::Player {

FrameCarryOver::FrameCarryOver(BlobMaker maker) : makeBlob(maker) {}

bool FrameCarryOver::Reserve(uint64_t bytes) {
    Release();
    boost::intrusive_ptr<IBlob> made = makeBlob(bytes);
    if (!made || made->GetSize() < bytes || made->GetData() == nullptr) return false;
    std::memset(made->GetData(), 0, made->GetSize());
    storage = std::move(made);
    return true;
}

void FrameCarryOver::Clear() {
    held.reset();
    rest = nullptr;
    remaining = 0;
}

void FrameCarryOver::Release() {
    Clear();
    storage.reset();
}

uint64_t FrameCarryOver::StorageBytes() const { return storage ? storage->GetSize() : 0; }

uint32_t FrameCarryOver::WriteTo(uint8_t* out, uint32_t room) {
    const uint32_t n = std::min(remaining, room);
    if (n == 0) return 0;
    std::memcpy(out, rest, n);
    rest += n;
    remaining -= n;
    // Lets go of a held frame as soon as its last byte is out; the storage stays for the next
    // rest.
    if (remaining == 0) Clear();
    return n;
}

bool FrameCarryOver::StorageFor(uint32_t bytes, uint32_t frameLength) {
    if (storage && storage->GetSize() >= bytes) return true;
    // Sized for the whole frame, not just this rest, so that a later frame of equal length fits
    // however it is split.
    boost::intrusive_ptr<IBlob> larger = makeBlob(frameLength);
    if (!larger || larger->GetSize() < frameLength || larger->GetData() == nullptr) return false;
    storage = std::move(larger);
    return true;
}

uint32_t FrameCarryOver::Begin(boost::intrusive_ptr<IAudioFrame> frame, const FrameBytes& bytes, uint8_t* out,
                               uint32_t room) {
    const uint32_t head = std::min(bytes.length, room);
    if (head > 0) std::memcpy(out, bytes.data, head);
    const uint32_t left = bytes.length - head;
    if (left == 0) return head;
    if (StorageFor(left, bytes.length)) {
        uint8_t* const stored = storage->GetData();
        std::memcpy(stored, bytes.data + head, left);
        rest = stored;
    } else {
        held = std::move(frame);
        rest = bytes.data + head;
    }
    remaining = left;
    return head;
}

}  // namespace Kestro::Player
