#pragma once
// Frames for the decoder thread to fill, kept for reuse once the renderer
// has let go of them: the steady state allocates neither frames nor their
// sample storage. Thread-safe: the decoder thread takes, whichever thread
// drops a frame's last reference gives back.
#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "decode/PcmFrame.h"
#include "runtime/CheckedMutex.h"

namespace Kestro::Play {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    static std::shared_ptr<FramePool> Make() { return std::shared_ptr<FramePool>(new FramePool); }
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame held by nobody else: one given back, or a new one.
    boost::intrusive_ptr<PcmFrame> Take() KESTRO_EXCLUDES(mutex);
    // From PcmFrame::Release: the frame's last reference has gone.
    void Give(PcmFrame* frame) KESTRO_EXCLUDES(mutex);

private:
    FramePool();

    Player::CheckedMutex mutex;
    std::vector<PcmFrame*> idle KESTRO_GUARDED_BY(mutex);
};

}  // namespace Kestro::Play
