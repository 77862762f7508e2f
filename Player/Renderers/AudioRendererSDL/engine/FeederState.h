#pragma once
// What the host's threads and the renderer's feeder thread tell each other,
// under a lock of its own that is held across nothing else:
// - whether playback is wanted (a Play since the last Pause);
// - the starts the feeder owes: Play and Seek ask it to write the ring
//   afresh from half 0 (when that is due) and to start the sound buffer, and
//   wait for it, bounded;
// - the turns for calls into the host's objects (its frame source and its
//   end listener): one call at a time into each object, on all threads
//   together. A call made from inside another on the same thread (the host
//   opening its next file from inside GetNextFrame) nests. A refill's call
//   waits while playback is not wanted: once Pause has returned, no new one
//   begins until Play.
// The renderer shares it (std::shared_ptr) with whoever waits on it, so that
// a wait survives a renderer that the host's source destroyed meanwhile.
//
// Example, a host's Play after Pause and Seek:
//   host:   SetWanted(true); t = AskStart(); WaitForStart(t, now + 2 s)
//   feeder: StartOwed() == t: Enter(source, kWhileWanted, ...), Leave(source)
//           around each GetNextFrame of the rewrite, the buffer started,
//           then StartDone(t), which ends the host's wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/CheckedMutex.h"
#include "runtime/ThreadSafety.h"

namespace Kestro::Player {

class FeederState {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // How a call into the host's objects takes its turn.
    enum class Call {
        kAlways,       // whether playback is wanted or not (Open's first frame)
        kWhileWanted,  // waits while playback is not wanted (a refill)
        kIfWanted,     // not made while playback is not wanted (an end notice)
    };
    FeederState();

    // Play (true) and Pause (false).
    void SetWanted(bool wanted);
    bool Wanted() const;

    // Asks the feeder for a start; the tickets count up from 1 (0: none).
    uint64_t AskStart();
    // The latest start asked for and not yet made (0: none).
    uint64_t StartOwed() const;
    // The starts up to `number` are made (or no longer owed).
    void StartDone(uint64_t number);
    // No feeder is left to make the starts asked for: every wait ends.
    void DropStarts();
    // Until the start of `ticket` is made, or playback is not wanted and no
    // call into the host is under way (a Pause made from inside a call ends
    // the wait only once the call is over: the call may Play again), or
    // `deadline`; true when the start was made (or dropped).
    bool WaitForStart(uint64_t ticket, TimePoint deadline) const;

    // Takes the turn for a call into the host's `object`, waiting (as `kind`
    // says) for another thread's call into it to end; false, without the
    // turn, when `giveUp()` holds (it is asked again at each Changed) or when
    // a kIfWanted call is refused. Leave after the call.
    template <typename GiveUp>
    bool Enter(const void* object, Call kind, GiveUp giveUp);
    void Leave(const void* object);
    // This thread is inside a call into the host: a call it makes into the
    // renderer must not wait for the feeder, whose work may wait for it.
    bool InCallHere() const;
    // Until no other thread is inside a call into the host, or `deadline`;
    // true when none is.
    bool WaitForOtherCalls(TimePoint deadline) const;
    // Something a waiting Enter's `giveUp` reads has changed: look again.
    void Changed();

    // A turn for one call into the host's `object`, taken as Enter takes it
    // and let go at the end of the scope, also when the call throws. Test it
    // before the call: false when Enter refused the turn.
    class ScopedTurn {
    public:
        template <typename GiveUp>
        ScopedTurn(FeederState& s, const void* o, Call kind, GiveUp giveUp)
            : state(s), object(o), held(s.Enter(o, kind, giveUp)) {}
        ~ScopedTurn() {
            if (held) state.Leave(object);
        }
        ScopedTurn(const ScopedTurn&) = delete;
        ScopedTurn& operator=(const ScopedTurn&) = delete;
        explicit operator bool() const { return held; }

    private:
        FeederState& state;
        const void* const object;
        const bool held;
    };

private:
    mutable CheckedMutex mutex;
    mutable std::condition_variable changed;
    bool wanted KESTRO_GUARDED_BY(mutex) = false;
    uint64_t asked KESTRO_GUARDED_BY(mutex) = 0;
    uint64_t done KESTRO_GUARDED_BY(mutex) = 0;
    // A host object being called, by whom, and how deeply nested.
    struct Turn {
        const void* object;
        std::thread::id owner;
        int depth;
    };
    Turn* Find(const void* object) KESTRO_REQUIRES(mutex);
    bool OthersInCalls() const KESTRO_REQUIRES(mutex);
    // A few at most, one per thread's chain of nested calls: room made once,
    // so that a call into the source allocates nothing.
    static constexpr size_t kTurnsReserved = 8;
    std::vector<Turn> turns KESTRO_GUARDED_BY(mutex);
};

template <typename GiveUp>
bool FeederState::Enter(const void* object, Call kind, GiveUp giveUp) {
    const std::thread::id self = std::this_thread::get_id();
    CheckedLock lock(mutex);
    for (;;) {
        Turn* const turn = Find(object);
        if (turn != nullptr && turn->owner == self) {
            ++turn->depth;
            return true;
        }
        if (giveUp()) return false;
        if (turn == nullptr) {
            if (wanted || kind == Call::kAlways) break;
            if (kind == Call::kIfWanted) return false;
        }
        // Ended by Leave, SetWanted or Changed.
        mutex.Wait(changed);
    }
    turns.push_back({object, self, 1});
    return true;
}

}  // namespace Kestro::Player
