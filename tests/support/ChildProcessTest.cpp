// The child-process runner every program-driving test stands on: it reports
// how a child ended and what it wrote, passes the environment changes, never
// waits without a bound, and leaves no child behind.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#ifndef _WIN32
#include <signal.h>

namespace Kestro::Testing {
namespace {

using namespace std::chrono_literals;

// Every case runs the same path: Start with output files, a bounded Wait, then a comparison of the
// status text and both files. Comparing Describe() texts makes a mismatch readable in the failure
// message.
TEST(ChildProcess, ReportsHowTheChildEndedAndWhatItWrote) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        // An empty value asks for the variable to be removed. The shell's ${HOME-none} gives
        // "none" only when HOME is unset, so an empty but present HOME would print "1-" instead of
        // "1-none".
        ChildProcess::Environment env;
        // In order: whether the child exited by itself, its exit code, and the signal that ended
        // it. So {true, 3, 0} is exit 3 and {false, 0, 9} is death by signal 9.
        ExitStatus status;
        const char* out;
        const char* err;
    } cases[] = {
        {"exit code and both outputs",
         {"sh", "-c", "echo out; echo err >&2; exit 3"},
         {},
         {true, 3, 0},
         "out\n",
         "err\n"},
        {"killed", {"sh", "-c", "kill -9 $$"}, {}, {false, 0, 9}, "", ""},
        {"environment set and removed",
         {"sh", "-c", "echo \"$KESTRO_X-${HOME-none}\""},
         {{"KESTRO_X", "1"}, {"HOME", ""}},
         {true, 0, 0},
         "1-none\n",
         ""},
        {"full path", {"/bin/sh", "-c", "exit 0"}, {}, {true, 0, 0}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the child, so the child is destroyed first and the folder outlives it.
        TempDir dir;
        ChildProcess child = ChildProcess::Start(c.args, c.env, dir.File("out"), dir.File("err"));
        ASSERT_TRUE(child.Started()) << child.StartError();
        const std::optional<ExitStatus> status = child.Wait(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(status->Describe(), c.status.Describe());
        EXPECT_EQ(ReadText(dir.File("out")), c.out);
        EXPECT_EQ(ReadText(dir.File("err")), c.err);
    }
}

TEST(ChildProcess, AProgramThatIsNotThereIsAStartError) {
    TempDir dir;
    // One bare name and one with a folder, since a missing program can be named either way.
    for (const char* program : {"kestro-no-such-program", "/nonexistent/kestro"}) {
        SCOPED_TRACE(program);
        ChildProcess child = ChildProcess::Start({program}, {}, dir.File("out"), dir.File("err"));
        EXPECT_FALSE(child.Started());
        EXPECT_NE(child.StartError().find(program), std::string::npos) << child.StartError();
        EXPECT_FALSE(child.Wait(0ms)) << "a child that never started has no status";
    }
}

TEST(ChildProcess, WaitEndsAtItsBoundAndStopInterruptsThenKills) {
    TempDir dir;
    ChildProcess sleeper = ChildProcess::Start({"sleep", "30"}, {}, dir.File("out"), dir.File("err"));
    ASSERT_TRUE(sleeper.Started()) << sleeper.StartError();
    // An empty result means the bound passed; the child must still be alive here for Stop to have
    // something to interrupt.
    EXPECT_FALSE(sleeper.Wait(20ms)) << "ended by itself";
    // sleep keeps the default action for SIGINT, so it ends well inside the grace and the status
    // names the interrupt, not the kill.
    const std::optional<ExitStatus> interrupted = sleeper.Stop(10s);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->Describe(), "killed by signal " + std::to_string(SIGINT));

    // One that ignores the interrupt is killed once the grace has passed.
    ChildProcess stubborn = ChildProcess::Start({"sh", "-c", "trap '' INT; echo ready; sleep 30"}, {},
                                                dir.File("out2"), dir.File("err2"));
    ASSERT_TRUE(stubborn.Started()) << stubborn.StartError();
    // The shell prints "ready" only after the trap is set. Stopping earlier could let the
    // interrupt end it, and the status would be SIGINT.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir.File("out2")) == "ready\n"; }, 10s));
    const std::optional<ExitStatus> killed = stubborn.Stop(100ms);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->Describe(), "killed by signal " + std::to_string(SIGKILL));
}

TEST(ChildProcess, NoChildOutlivesItsOwner) {
    TempDir dir;
    int id = 0;
    {
        ChildProcess child = ChildProcess::Start({"sleep", "30"}, {}, dir.File("out"), dir.File("err"));
        ASSERT_TRUE(child.Started()) << child.StartError();
        id = child.Id();
        // The probe after the block needs a positive id: kill(0, 0) addresses the caller's own
        // process group and would succeed.
        ASSERT_GT(id, 0);
        ChildProcess moved = std::move(child);
        EXPECT_EQ(moved.Id(), id);
        EXPECT_FALSE(child.Started()) << "a moved-from child still owns the process";
    }
    // Killed and reaped: the id names no process, not even a zombie.
    EXPECT_NE(::kill(id, 0), 0);
}

TEST(ChildProcess, RunsOnATerminalOfItsOwn) {
    // The semicolon before read keeps the child waiting for input even when a terminal check
    // fails; the missing size then shows the failure.
    ChildProcess child = ChildProcess::StartOnTerminal(
        {"sh", "-c", "test -t 0 && test -t 1 && stty size; read line; echo \"got $line\""}, {});
    ASSERT_TRUE(child.Started()) << child.StartError();
    // Running() reads the terminal as it looks.
    ASSERT_TRUE(WaitUntil(
        [&] { return !child.Running() || child.Output().find("24 80") != std::string::npos; }, 10s));
    // The wait above also ends when the child exits early, so the size is checked on its own.
    ASSERT_NE(child.Output().find("24 80"), std::string::npos)
        << "no terminal of 24 x 80: " << child.Output();
    // The newline completes the line that the shell's read is waiting for.
    ASSERT_TRUE(child.Send("keys\n"));
    const std::optional<ExitStatus> status = child.Wait(10s);
    ASSERT_TRUE(status && status->Exited(0)) << DescribeStatus(status) << ": " << child.Output();
    // The terminal may echo "keys" itself; the "got " prefix can only come from the child having
    // read them.
    EXPECT_NE(child.Output().find("got keys"), std::string::npos) << child.Output();
}

}  // namespace
}  // namespace Kestro::Testing
#endif
