#pragma once
// The sound server's loss and return as the e2e tests stage it: the private
// daemon is killed (SIGKILL) mid-play and a new one takes its socket a second
// later, its monitor recorded from before any player can reach it. A player
// is any child process that plays the file the tests made; the recordings of
// both daemons, joined, are what was heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ParecRecorder.h"
#include "tests/e2e/PulseServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingCheck.h"
#include "tests/support/StreamFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

// Waits until `recorder` holds `bytes` of sound past its first sound (16-bit
// stereo frames, silence all zero), the player still running.
inline bool WaitForSound(ParecRecorder& recorder, ChildProcess& play, size_t bytes) {
    constexpr size_t kFrame = 4;
    return WaitUntil(
        [&] {
            const std::vector<uint8_t> rec = recorder.Bytes();
            size_t first = 0;
            while (first + kFrame <= rec.size() && rec[first] == 0 && rec[first + 1] == 0 &&
                   rec[first + 2] == 0 && rec[first + 3] == 0)
                first += kFrame;
            return rec.size() >= first + bytes || !play.Running();
        },
        std::chrono::seconds(15));
}

// Kills the daemon, and a second later starts a new one on its socket with
// `after` recording it (into dir/after.raw) before it is published. "" on
// success, else what failed.
inline std::string KillAndReplaceASecondLater(PulseServer& server, ParecRecorder& after, const TempDir& dir) {
    if (!server.Kill()) return "the daemon could not be killed";
    const auto killedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(killedAt + std::chrono::seconds(1));
    std::string failed = server.StartAgain("native.next");
    if (failed.empty())
        failed =
            after.Start(dir.File("after.raw"), dir.File("parec-after.log"), server.Address("native.next"));
    if (failed.empty() && !server.Publish("native.next"))
        failed = "the new daemon's socket could not be published";
    return failed;
}

// What the two daemons' recordings, `before` and `after` the break, must
// hold of `pcm` (16-bit stereo 44 100 Hz): the whole of it in order, with at
// most what the dead server held lost (250 ms) and at most 50 ms heard twice
// at the one break. `who` names the player in the figures printed.
inline void ExpectTheFileAcrossTheBreak(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        const std::vector<uint8_t>& pcm, const std::string& who) {
    const StreamFormat format = S16(2, 44100);
    const auto bytes = [&](double ms) {
        return static_cast<size_t>(ms * static_cast<double>(format.BytesPerSecond()) / 1000.0) /
               format.BytesPerFrame() * format.BytesPerFrame();
    };
    const auto ms = [&](size_t n) { return static_cast<double>(n) * 1000.0 / format.BytesPerSecond(); };
    std::vector<uint8_t> heard(before);
    heard.insert(heard.end(), after.begin(), after.end());
    const RecordingCheck check = RecordingCheck::WithBreaks(heard, pcm, format);
    const BreakSummary r = check.Summary();
    const std::string what = check.Describe();
    std::printf("%s, server killed and replaced: lost %.1f ms, repeated %.1f ms at the break\n", who.c_str(),
                ms(r.worstLoss), ms(r.worstRepeat));
    EXPECT_TRUE(check.Faultless()) << what;
    EXPECT_EQ(r.lostBefore, 0u) << what;
    EXPECT_EQ(r.lostAfter, 0u) << "the end of the file was never heard: " << what;
    EXPECT_LE(r.breaks, 1u) << what;
    EXPECT_LE(r.worstLoss, bytes(250)) << what;
    EXPECT_LE(r.worstRepeat, bytes(50)) << what;
}

}  // namespace Kestro::Testing
