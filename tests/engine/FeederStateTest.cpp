// What host threads and the feeder tell each other, on one thread: the
// starts owed and the waits for them, and the turns for calls into the
// host's objects (nested, refused or let through as playback is wanted or
// not). Each row is a sequence of steps, each with its expected answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Player/Renderers/AudioRendererSDL/engine/FeederState.h"

namespace {

using Kestro::Player::FeederState;
using Call = FeederState::Call;

// Plays scripted steps against a FeederState, with the expected answers written beside them in
// tables. Small helper functions build the steps, kRows strings them into rows, and the
// parameterized test runs a row on a state made new for it, so order matters inside a row and
// nothing carries over to the next. One thread does all of it, so the waits get a deadline already
// past and report what holds at that moment. A second, smaller table checks ScopedTurn, which
// takes and gives back a turn by scope instead of by paired Enter and Leave steps.
enum class Op {
    Want,        // SetWanted(value)
    Ask,         // AskStart() == value
    Owed,        // StartOwed() == value
    Done,        // StartDone(value)
    Drop,        // DropStarts()
    WaitLast,    // WaitForStart(the last ticket, a deadline passed) == yes
    Enter,       // Enter(object `value`, kind, giving up when `giveUp`) == yes
    Leave,       // Leave(object `value`)
    InCall,      // InCallHere() == yes
    OthersIdle,  // WaitForOtherCalls(a deadline passed) == yes
};

// The helpers and the bare {Op::...} entries fill a step by position, so the field order matters;
// fields left out keep the defaults below.
struct Step {
    Op op;
    // Holds the wanted flag, a start's number or an object's identity, depending on op.
    uint64_t value = 0;
    // Read by the steps whose answer is a bool: WaitLast, Enter, InCall and OthersIdle. Ask and
    // Owed compare their answer with value instead.
    bool yes = false;
    Call kind = Call::kAlways;
    bool giveUp = false;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

Step Want(bool wanted) { return {Op::Want, wanted ? 1u : 0u}; }
Step Ask(uint64_t number) { return {Op::Ask, number}; }
Step Owed(uint64_t number) { return {Op::Owed, number}; }
Step Done(uint64_t number) { return {Op::Done, number}; }
Step WaitLast(bool made) { return {Op::WaitLast, 0, made}; }
// The parameters put kind before the answer while Step stores the answer first, so the initializer
// swaps them.
Step Enter(uint64_t object, Call kind, bool entered, bool giveUp = false) {
    return {Op::Enter, object, entered, kind, giveUp};
}
Step Leave(uint64_t object) { return {Op::Leave, object}; }
Step InCall(bool inside) { return {Op::InCall, 0, inside}; }

// In the first row Done(1) does not settle start 2, so 2 is still owed and the wait for ticket 2
// fails; after Done(2) nothing is owed and the same wait succeeds. In the nested row a kIfWanted
// entry gets in although playback is not wanted, because its thread is already inside a call; from
// outside, the same kind is refused. A kWhileWanted entry follows Want(false) only where giveUp is
// true: there is no second thread here that could change the wanted state during an Enter.
const Row kRows[] = {
    {"starts count up; the latest one is owed until it is done",
     {Owed(0), Ask(1), Owed(1), Ask(2), Owed(2), Done(1), Owed(2), WaitLast(false), Done(2), Owed(0),
      WaitLast(true)}},
    {"a start done covers those asked before it", {Ask(1), Ask(2), Ask(3), Done(3), Owed(0)}},
    {"a Pause ends the wait, the start still owed",
     {Want(true), Ask(1), Want(false), WaitLast(false), Owed(1)}},
    {"dropped starts are no longer owed, and their waits end",
     {Ask(1), Ask(2), {Op::Drop}, Owed(0), WaitLast(true)}},
    {"a call made whatever the transport, and one nested on its thread",
     {Want(false), Enter(1, Call::kAlways, true), InCall(true), Enter(1, Call::kIfWanted, true), Leave(1),
      InCall(true), Leave(1), InCall(false)}},
    {"an end notice is not told while paused",
     {Want(false), Enter(2, Call::kIfWanted, false), InCall(false)}},
    {"refills and notices go in while playing",
     {Want(true), Enter(1, Call::kWhileWanted, true), Leave(1), Enter(2, Call::kIfWanted, true), Leave(2),
      InCall(false)}},
    {"a refill that gives up takes no turn",
     {Want(false), Enter(1, Call::kWhileWanted, false, true), InCall(false)}},
    {"a call into another object from inside a call nests too",
     {Want(true), Enter(1, Call::kWhileWanted, true), Enter(2, Call::kAlways, true), Leave(2), InCall(true),
      Leave(1), InCall(false)}},
    {"this thread's own calls are not others' for Pause",
     {Enter(1, Call::kAlways, true), {Op::OthersIdle, 0, true}, Leave(1), {Op::OthersIdle, 0, true}}},
};

class FeederStateTable : public ::testing::TestWithParam<Row> {};

TEST_P(FeederStateTable, EachStepAnswersAsExpected) {
    SCOPED_TRACE(GetParam().name);
    FeederState state;
    // The ticket from the latest Ask, so after Ask(1), Ask(2) a WaitLast waits for 2. A row must
    // ask before it waits, or it waits for ticket 0.
    uint64_t last = 0;
    // One second in the past, so a wait whose condition does not hold returns false instead of
    // hanging the test's single thread.
    const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        // The number serves as an address that tells objects apart; the test does not dereference
        // it. Going through uintptr_t gives the integer a pointer's width before the cast.
        const void* const object = reinterpret_cast<const void*>(static_cast<uintptr_t>(step.value));
        switch (step.op) {
            case Op::Want:
                state.SetWanted(step.value != 0);
                EXPECT_EQ(state.Wanted(), step.value != 0);
                break;
            case Op::Ask:
                last = state.AskStart();
                EXPECT_EQ(last, step.value);
                break;
            case Op::Owed:
                EXPECT_EQ(state.StartOwed(), step.value);
                break;
            case Op::Done:
                state.StartDone(step.value);
                break;
            case Op::Drop:
                state.DropStarts();
                break;
            case Op::WaitLast:
                EXPECT_EQ(state.WaitForStart(last, passed), step.yes);
                break;
            case Op::Enter:
                // A refused Enter holds no turn, so the rows put no Leave after it; an entry that
                // succeeds is matched by one Leave for the same object.
                EXPECT_EQ(state.Enter(object, step.kind, [&] { return step.giveUp; }), step.yes);
                break;
            case Op::Leave:
                state.Leave(object);
                break;
            case Op::InCall:
                EXPECT_EQ(state.InCallHere(), step.yes);
                break;
            case Op::OthersIdle:
                EXPECT_EQ(state.WaitForOtherCalls(passed), step.yes);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FeederStateTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // the row names hold spaces and punctuation. The index names the
                             // test, and the trace shows the row's sentence on failure.
                             return std::to_string(info.index);
                         });

// A scoped turn: held for the call inside its scope, let go at its end
// whether the call returns or throws; one refused is not held.
struct TurnRow {
    const char* name;
    bool wanted;
    Call kind;
    bool callThrows;
    // Expected both of the turn converted to bool and of InCallHere inside the scope.
    bool held;
};

const TurnRow kTurnRows[] = {
    {"a call that returns", true, Call::kWhileWanted, false, true},
    {"a call that throws", true, Call::kWhileWanted, true, true},
    {"an end notice refused while paused", false, Call::kIfWanted, false, false},
};

TEST(FeederStateScopedTurn, HeldForTheCallAndLetGoAfterIt) {
    for (const TurnRow& row : kTurnRows) {
        SCOPED_TRACE(row.name);
        FeederState state;
        state.SetWanted(row.wanted);
        // Only its address is used, as the identity of the object called.
        int object = 0;
        // Declared outside the try block so that the value noted inside survives the throw and can
        // be compared afterwards.
        bool inside = false;
        try {
            const FeederState::ScopedTurn turn(state, &object, row.kind, [] { return false; });
            EXPECT_EQ(static_cast<bool>(turn), row.held);
            inside = state.InCallHere();
            // Unwinding destroys turn before the handler is entered, so the last check below sees
            // the state after the release on this path as well.
            if (row.callThrows) throw 1;
        } catch (int) {
        }
        EXPECT_EQ(inside, row.held);
        EXPECT_FALSE(state.InCallHere()) << "the turn outlived its scope";
    }
}

}  // namespace
