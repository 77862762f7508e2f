#include "decode/FramePool.h"

namespace Kestro::Play {
namespace {

// Frames a stream keeps in flight: the queue (1.5 s), the renderer's held
// frame, in frames of 20 ms; more only grows the list once.
constexpr size_t kIdleReserve = 256;

}  // namespace

uint32_t PcmFrame::Release() const {
    const uint32_t remaining = refCount.ReleaseImpl();
    if (remaining != 0) return remaining;
    // Nobody else holds it: it may change now.
    if (std::shared_ptr<FramePool> owner = std::move(pool))
        owner->Give(const_cast<PcmFrame*>(this));  // may be the pool's end, and the frame's
    else
        delete this;
    return 0;
}

FramePool::FramePool() {
    Player::CheckedLock lock(mutex);
    idle.reserve(kIdleReserve);
}

FramePool::~FramePool() {
    Player::CheckedLock lock(mutex);
    for (PcmFrame* frame : idle) delete frame;
}

boost::intrusive_ptr<PcmFrame> FramePool::Take() {
    PcmFrame* frame = nullptr;
    {
        Player::CheckedLock lock(mutex);
        if (!idle.empty()) {
            frame = idle.back();
            idle.pop_back();
        }
    }
    if (frame == nullptr) frame = new PcmFrame;
    frame->pool = shared_from_this();
    return boost::intrusive_ptr<PcmFrame>(frame);
}

void FramePool::Give(PcmFrame* frame) {
    Player::CheckedLock lock(mutex);
    idle.push_back(frame);
}

}  // namespace Kestro::Play
