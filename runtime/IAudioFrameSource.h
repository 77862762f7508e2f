#pragma once
// The host's source of decoded frames, in play order.
#include <boost/intrusive_ptr.hpp>

#include "runtime/IAudioFrame.h"
#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class IAudioFrameSource : public virtual IRefCountable {
public:
    // The next frame with one reference for the caller; empty when there is
    // no frame to give at this moment (the renderer asks again later). What
    // a call may do back to the renderer is told at IAudioRenderer::Open.
    virtual boost::intrusive_ptr<IAudioFrame> GetNextFrame() = 0;

protected:
    ~IAudioFrameSource() override = default;
};

}  // namespace Kestro::Player
