#pragma once
// An end listener that counts its notices and may run a test's action inside
// each one (to model a host that calls back into the renderer).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "runtime/IPlaybackEndListener.h"
#include "runtime/RefCountImpl.h"

namespace Kestro::Testing {

class RecordingListener : public Player::IPlaybackEndListener {
public:
    void OnPlaybackEnd() override {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex);
            action = onEnd;
        }
        if (action) action();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++notices;
        }
        changed.notify_all();
    }

    void SetAction(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex);
        onEnd = std::move(action);
    }
    int Notices() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    // True once at least `count` notices have come, false after `timeout`.
    bool WaitForNotices(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return notices >= count; });
    }

    KESTRO_IMPLEMENT_REFCOUNT

private:
    std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;              // guarded by mutex
    std::function<void()> onEnd;  // guarded by mutex
    RefCountImpl refCount;
};

}  // namespace Kestro::Testing
