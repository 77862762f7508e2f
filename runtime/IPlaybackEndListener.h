#pragma once
// Told when everything taken from the source has been heard.
#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class IPlaybackEndListener : public virtual IRefCountable {
public:
    // Called on the renderer's feeder thread, with no renderer lock held; may
    // call back into the renderer. Repeated about every half second while the
    // renderer keeps playing after the end.
    virtual void OnPlaybackEnd() = 0;

protected:
    ~IPlaybackEndListener() override = default;
};

}  // namespace Kestro::Player
