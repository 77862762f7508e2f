// The player's watch on a lost sound device, as a table of looks: one line
// when it is lost, one when it is back, and giving up once it has been lost
// for longer than the timeout while playing, a pause not counted.
#include <gtest/gtest.h>

#include <vector>

#include "output/DeviceWatch.h"

namespace {

using Kestro::Play::DeviceWatch;
using Event = DeviceWatch::Event;
using namespace std::chrono_literals;

struct Step {
    int ms;  // time of the look
    bool lost;
    bool paused;
    Event expected;
    int stillSince = -1;  // ms: when the clock stopped at the latest, if known
};

void Follow(const char* name, const std::vector<Step>& steps, DeviceWatch::Clock::duration timeout = 10s) {
    SCOPED_TRACE(name);
    DeviceWatch watch(timeout);
    const DeviceWatch::Clock::time_point start{};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        const DeviceWatch::Clock::time_point still = s.stillSince < 0
                                                         ? DeviceWatch::Clock::time_point::max()
                                                         : start + std::chrono::milliseconds(s.stillSince);
        EXPECT_EQ(watch.Look(start + std::chrono::milliseconds(s.ms), s.lost, s.paused, still), s.expected);
    }
}

TEST(DeviceWatch, TellsLossAndReturnOnceAndGivesUpAfterTheTimeoutOfPlay) {
    Follow("never lost", {{0, false, false, Event::None}, {20000, false, false, Event::None}});
    Follow("lost and back", {{0, false, false, Event::None},
                             {100, true, false, Event::Lost},
                             {200, true, false, Event::None},
                             {5000, false, false, Event::Back},
                             {5100, false, false, Event::None}});
    Follow("lost for good", {{0, true, false, Event::Lost},
                             {9999, true, false, Event::None},
                             {10001, true, false, Event::GiveUp},
                             {20000, true, false, Event::None}});
    Follow("a pause is not counted", {{2000, true, false, Event::Lost},
                                      {5000, true, true, Event::None},
                                      {20000, true, true, Event::None},
                                      {20000, true, false, Event::None},
                                      {26000, true, false, Event::None},
                                      {27100, true, false, Event::GiveUp}});
    Follow("lost again after coming back counts afresh", {{0, true, false, Event::Lost},
                                                          {8000, false, false, Event::Back},
                                                          {9000, true, false, Event::Lost},
                                                          {18000, true, false, Event::None},
                                                          {19100, true, false, Event::GiveUp}});
    // The first look comes a while after the loss (no look while the
    // renderer took frames): the loss counts from when its clock stopped.
    Follow("first seen late, counted from when the clock stopped", {{0, false, false, Event::None},
                                                                    {2600, true, false, Event::Lost, 2050},
                                                                    {12000, true, false, Event::None},
                                                                    {12100, true, false, Event::GiveUp}});
    Follow("first seen late while paused", {{2600, true, true, Event::Lost, 2050},
                                            {12100, true, true, Event::None},
                                            {12200, true, false, Event::None}});
    Follow("back after giving up", {{0, true, false, Event::Lost},
                                    {10500, true, false, Event::GiveUp},
                                    {11000, false, false, Event::Back}});
    // Regression: a timeout of 0 still waited for a second look.
    Follow(
        "a timeout of 0 gives up at the first look",
        {{0, false, false, Event::None}, {100, true, false, Event::GiveUp}, {200, true, false, Event::None}},
        0s);
    Follow(
        "a timeout of 0, lost while paused",
        {{0, true, true, Event::Lost}, {5000, true, true, Event::None}, {5100, true, false, Event::GiveUp}},
        0s);
}

}  // namespace
