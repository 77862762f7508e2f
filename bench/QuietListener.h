#pragma once
// An end listener for benchmarks that watch the clock, not the end.
#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"

class QuietListener final : public Kestro::Player::IPlaybackEndListener {
public:
    void OnPlaybackEnd() override {}
    KESTRO_IMPLEMENT_REFCOUNT

private:
    ~QuietListener() override = default;
    Kestro::RefCountImpl refCount;
};
