// The alarm of a renderer that takes no more frames: quiet until the first
// frame, armed by each, and readable on its descriptor once a spell without
// any has passed.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "output/HandOutAlarm.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {
namespace {

using Play::HandOutAlarm;
using namespace std::chrono_literals;

bool Readable(const HandOutAlarm& alarm, int timeoutMs) {
    pollfd fd{alarm.Fd(), POLLIN, 0};
    return ::poll(&fd, 1, timeoutMs) == 1 && (fd.revents & POLLIN) != 0;
}

TEST(HandOutAlarm, GoesOffOnceNoFrameHasBeenTakenForItsSpell) {
    HandOutAlarm alarm(40ms);
    // None taken yet: a renderer that has not started is watched.
    EXPECT_TRUE(alarm.Quiet(HandOutAlarm::Clock::now()));
    EXPECT_FALSE(Readable(alarm, 0)) << "an alarm never armed went off";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto taken = HandOutAlarm::Clock::now();
        alarm.Taken();
        EXPECT_FALSE(alarm.Quiet(taken + 10ms));
        EXPECT_TRUE(alarm.Quiet(taken + 41ms + 50ms));
        // Bounded far beyond the spell, for a loaded machine.
        EXPECT_TRUE(Readable(alarm, 5000));
        EXPECT_GE(HandOutAlarm::Clock::now() - taken, 40ms) << "went off before its spell";
        alarm.Clear();
        EXPECT_FALSE(Readable(alarm, 0)) << "still readable once cleared";
        // The next fill arms it again, well after this one.
        std::this_thread::sleep_for(60ms);
    }
}

}  // namespace
}  // namespace Kestro::Testing
