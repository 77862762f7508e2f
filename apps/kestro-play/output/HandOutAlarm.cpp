#include "output/HandOutAlarm.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "decode/Decoder.h"

namespace Kestro::Play {
namespace {

// Frames taken within this of the last arming belong to the same fill: the
// alarm is not armed again for them.
constexpr auto kOneFill = std::chrono::milliseconds(50);

int MakeTimer() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) throw PlayError("cannot make a timer");
    return fd;
}

}  // namespace

HandOutAlarm::HandOutAlarm(Clock::duration q) : quiet(q), fd(MakeTimer()) {}

HandOutAlarm::~HandOutAlarm() { ::close(fd); }

void HandOutAlarm::Taken() {
    const Clock::time_point now = Clock::now();
    const Clock::time_point armed{Clock::duration(armedNs.load(std::memory_order_relaxed))};
    if (now - armed < kOneFill) return;
    armedNs.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    Fill fill{now, std::nullopt};
    // Inside the renderer's own call into the source: it is alive, and reads
    // its clock under a lock of its own that a fill does not hold up.
    if (Player::IAudioRenderer* renderer = clockOf.load(std::memory_order_acquire))
        fill.position = renderer->GetPosition();
    {
        Player::CheckedLock lock(mutex);
        last = fill;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    // Relative to now, replacing the time left. Fails only on bad arguments.
    ::timerfd_settime(fd, 0, &spec, nullptr);
}

void HandOutAlarm::Clear() {
    uint64_t expirations = 0;
    ssize_t ignored = ::read(fd, &expirations, sizeof expirations);
    (void)ignored;
}

bool HandOutAlarm::Quiet(Clock::time_point now) const {
    const Clock::rep ns = armedNs.load(std::memory_order_relaxed);
    return ns == 0 || now - Clock::time_point(Clock::duration(ns)) >= quiet;
}

HandOutAlarm::Fill HandOutAlarm::LastFill() const {
    Player::CheckedLock lock(mutex);
    return last;
}

}  // namespace Kestro::Play
