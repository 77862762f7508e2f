#pragma once
// Tells the main thread, through a pipe its poll() watches, that the
// renderer has played everything handed out. Runs on the renderer's feeder
// thread: it only counts and writes one byte, never calls back into the
// renderer.
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Play {

class EndNotice final : public Player::IPlaybackEndListener {
public:
    KESTRO_IMPLEMENT_REFCOUNT

    // `wakeFd`: non-blocking; a full pipe already wakes the reader.
    explicit EndNotice(int wakeFd) : wakeFd(wakeFd) {}
    void OnPlaybackEnd() override {
        notices.fetch_add(1, std::memory_order_release);
        const char byte = 1;
        ssize_t ignored = ::write(wakeFd, &byte, 1);
        (void)ignored;
    }
    uint64_t Notices() const { return notices.load(std::memory_order_acquire); }

private:
    ~EndNotice() override = default;
    RefCountImpl refCount;
    const int wakeFd;
    std::atomic<uint64_t> notices{0};
};

}  // namespace Kestro::Play
