// The main loop's watch for the end of a stream and for a device or library
// that stops: each row is a series of looks and the verdict of the last.
#include <gtest/gtest.h>

#include <vector>

#include "output/EndWatch.h"

namespace Kestro::Testing {
namespace {

using Play::EndWatch;
using Verdict = EndWatch::Verdict;
using namespace std::chrono_literals;

struct Step {
    int ms;  // since the restart
    int64_t position;
    int64_t end;
    bool finished;
    uint64_t notices;
    bool paused = false;
    bool starved = false;
    int stillSince = -1;  // ms since the restart: when the clock stopped at the latest, if known
};

Verdict Judge(const std::vector<Step>& steps, uint64_t noticesAtRestart = 0) {
    EndWatch watch(15s, 15s);
    const auto t0 = EndWatch::Clock::time_point{} + 1h;
    watch.Restart(t0, noticesAtRestart);
    Verdict v = Verdict::Playing;
    for (const Step& s : steps) {
        EndWatch::Look look;
        look.now = t0 + std::chrono::milliseconds(s.ms);
        look.position = s.position;
        look.end = s.end;
        look.finished = s.finished;
        look.notices = s.notices;
        look.paused = s.paused;
        look.starved = s.starved;
        if (s.stillSince >= 0) look.stillSince = t0 + std::chrono::milliseconds(s.stillSince);
        v = watch.Judge(look);
    }
    return v;
}

TEST(EndWatch, JudgesEachSeries) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        uint64_t noticesAtRestart;
        Verdict verdict;
    } rows[] = {
        {"playing", {{0, 0, 900000, false, 0}, {100, 100000, 900000, false, 0}}, 0, Verdict::Playing},
        {"the notice at the end",
         {{0, 990000, 1000000, true, 0}, {100, 995000, 1000000, true, 1}},
         0,
         Verdict::Ended},
        {"a notice short of the end is early", {{100, 500000, 1000000, true, 1}}, 0, Verdict::Playing},
        {"a notice while the source still decodes", {{100, 1000000, 1000000, false, 1}}, 0, Verdict::Playing},
        // Regression: a notice from before a seek ended the new position.
        {"a notice from before the restart", {{100, 1000000, 1000000, true, 3}}, 3, Verdict::Playing},
        {"past the end, no notice for long",
         {{0, 1000000, 1000000, true, 0}, {15100, 1000000, 1000000, true, 0}},
         0,
         Verdict::NoEndNotice},
        {"past the end, paused",
         {{0, 1000000, 1000000, true, 0, true}, {15100, 1000000, 1000000, true, 0, true}},
         0,
         Verdict::Playing},
        {"a clock that stands",
         {{0, 500000, 900000, false, 0}, {15100, 500000, 900000, false, 0}},
         0,
         Verdict::Stalled},
        {"a clock that stands while paused",
         {{0, 5, 9, false, 0, true}, {15100, 5, 9, false, 0, true}},
         0,
         Verdict::Playing},
        {"a clock that stands while the input is slow",
         {{0, 5, 9, false, 0, false, true}, {15100, 5, 9, false, 0, false, true}},
         0,
         Verdict::Playing},
        // No look while the renderer took frames: the first look, 600 ms
        // after the clock stopped, sees it moved; the stall counts from the
        // stop, not from that look.
        {"a clock first seen standing late",
         {{0, 0, 90000000, false, 0},
          {20600, 20000000, 90000000, false, 0, false, false, 20000},
          {35100, 20000000, 90000000, false, 0}},
         0,
         Verdict::Stalled},
        {"a clock first seen late that still moves",
         {{0, 0, 90000000, false, 0},
          {20600, 20600000, 90000000, false, 0, false, false, 20600},
          {35100, 35100000, 90000000, false, 0}},
         0,
         Verdict::Playing},
        {"a clock that moves slowly",
         {{0, 1, 9, false, 0}, {10000, 2, 9, false, 0}, {20000, 3, 9, false, 0}},
         0,
         Verdict::Playing},
    };
    for (const auto& r : rows) EXPECT_EQ(Judge(r.steps, r.noticesAtRestart), r.verdict) << r.name;
}

}  // namespace
}  // namespace Kestro::Testing
