#pragma once
// Goes off when the renderer has taken no frame for a while. A renderer that
// plays takes frames each time its clock crosses into the other half of its
// ring (every half second), so while frames come the clock moves and the
// main loop has nothing to look at; a spell without any is a device lost or
// hung, a pause, a slow input or the stream's end, which the main loop then
// watches closely.
//
// A timerfd that the renderer's thread re-arms as it takes frames (one
// system call a fill, not one a frame) and the main loop's poll watches:
// nothing wakes for it while frames come.
//
// It also keeps where the renderer's clock stood at the last fill: the clock
// runs at the pace of the sound from there, so once it stands, the time it
// stopped follows from where it stands (the watches count a stall or a loss
// from then, not from when they first look).
//
// Threads: Taken on the thread that takes frames (the feeder, or a host
// call into the renderer; one at a time); the rest on the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "Player/Renderers/AudioRendererSDL/IAudioRenderer.h"
#include "runtime/CheckedMutex.h"

namespace Kestro::Play {

class HandOutAlarm {
public:
    using Clock = std::chrono::steady_clock;

    // The first frame of the last fill.
    struct Fill {
        Clock::time_point at;             // the epoch: none yet
        std::optional<int64_t> position;  // the renderer's clock then (microseconds), if it was read
    };

    // Goes off `quiet` after the last frame taken. Throws PlayError when the
    // system gives no timer.
    explicit HandOutAlarm(Clock::duration quiet);
    ~HandOutAlarm();
    HandOutAlarm(const HandOutAlarm&) = delete;
    HandOutAlarm& operator=(const HandOutAlarm&) = delete;

    // The renderer whose clock Taken reads, from the thread that takes
    // frames (which is that renderer's, inside its call into the source);
    // null before the renderer is let go. Main thread.
    void ReadClockOf(Player::IAudioRenderer* renderer) { clockOf.store(renderer, std::memory_order_release); }
    // A frame is being taken now.
    void Taken() KESTRO_EXCLUDES(mutex);
    // Readable once the alarm has gone off; Clear empties it.
    int Fd() const { return fd; }
    void Clear();
    // No frame taken for `quiet` before `now`, or none yet.
    bool Quiet(Clock::time_point now) const;
    Fill LastFill() const KESTRO_EXCLUDES(mutex);

private:
    const Clock::duration quiet;
    const int fd;
    // When the alarm was last armed (steady clock, ns; 0: never). Written by
    // Taken's thread, read by the main thread.
    std::atomic<Clock::rep> armedNs{0};
    std::atomic<Player::IAudioRenderer*> clockOf{nullptr};  // set by the main thread
    mutable Player::CheckedMutex mutex;
    Fill last KESTRO_GUARDED_BY(mutex);  // written by Taken's thread, read by the main thread
};

}  // namespace Kestro::Play
