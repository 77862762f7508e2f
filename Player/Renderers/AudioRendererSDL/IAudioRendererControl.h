#pragma once
// Volume of a renderer.
#include <cstdint>

#include "runtime/IRefCountable.h"

namespace Kestro::Player {

class IAudioRendererControl : public virtual IRefCountable {
public:
    // 0 to 100; values outside are stored as given, and play as 0 or 100.
    virtual void SetVolume(int32_t volume) = 0;
    // The volume last set; 100 until SetVolume.
    virtual int32_t GetVolume() = 0;

protected:
    ~IAudioRendererControl() override = default;
};

}  // namespace Kestro::Player
