#pragma once
// What every end-to-end fixture holds: a folder for the test's files, kept
// (and named) when the test fails; the private daemon of
// scripts/pulse-start.sh, left answering after each test whatever the test
// did to it.
//
//   class MyTest : public E2eTest {
//       void SetUp() override {
//           if (!ServerToBreakGiven()) GTEST_SKIP() << kNoServerToBreak;
//           ASSERT_NO_FATAL_FAILURE(ExpectServerRunning());
//       }
//   };
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/PulseServer.h"
#include "tests/e2e/WavWriter.h"
#include "tests/support/TempDir.h"

namespace Kestro::Testing {

// Why a test that kills or hangs the daemon is skipped: it may only touch the
// one that scripts/pulse-start.sh started.
constexpr const char* kNoServerToBreak =
    "PULSE_SERVER or KESTRO_PULSE_DIR is not set; start a daemon first: "
    "eval \"$(bash scripts/pulse-start.sh)\"";

class E2eTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The next test needs a server, whatever happened here.
        EXPECT_EQ(server_.Restore(), "");
        if (HasFailure()) {
            dir.Keep();
            std::printf("files kept in %s\n", dir.Path().c_str());
        }
    }

    // True when the daemon may be killed or hung: PULSE_SERVER names one and
    // it is scripts/pulse-start.sh's (KESTRO_PULSE_DIR).
    bool ServerToBreakGiven() const {
        const char* given = std::getenv("PULSE_SERVER");
        return given != nullptr && *given != '\0' && !server_.Dir().empty();
    }
    // Fails unless that daemon runs.
    void ExpectServerRunning() const {
        ASSERT_GT(server_.Pid(), 0) << "no daemon of " << server_.Dir() << " is running";
    }
    // A 16-bit stereo WAV file of `pcm` at `rate`, in the test's folder.
    std::string MakeWav(const std::string& name, const std::vector<uint8_t>& pcm, uint32_t rate) {
        const std::string path = dir.File(name);
        WriteWav(path, pcm, 2, rate, 16);
        return path;
    }

    PulseServer server_;
    TempDir dir;
};

}  // namespace Kestro::Testing
