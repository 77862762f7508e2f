/*
 * Keeps the wanted flag, two start counters and the list of host calls under way behind one mutex,
 * with one condition variable for the waits. Waiters look for different things, so a change that
 * can end a wait wakes them all, and each tests its own condition again. AskStart wakes nobody,
 * because no wait here reads the asked counter.
 */
#include "Player/Renderers/AudioRendererSDL/engine/FeederState.h"

#include <algorithm>

namespace Kestro::Player {

void FeederState::SetWanted(bool wanting) {
    {
        CheckedLock lock(mutex);
        wanted = wanting;
    }
    changed.notify_all();
}

bool FeederState::Wanted() const {
    CheckedLock lock(mutex);
    return wanted;
}

uint64_t FeederState::AskStart() {
    CheckedLock lock(mutex);
    return ++asked;
}

uint64_t FeederState::StartOwed() const {
    CheckedLock lock(mutex);
    // One number covers all earlier tickets: with asked 3 and done 1 this gives 3, and
    // StartDone(3) also ends the wait for ticket 2.
    return asked > done ? asked : 0;
}

void FeederState::StartDone(uint64_t number) {
    {
        CheckedLock lock(mutex);
        // Never moves back: after DropStarts has set done to 3, a late StartDone(2) changes
        // nothing.
        if (number > done) done = number;
    }
    changed.notify_all();
}

void FeederState::DropStarts() {
    {
        CheckedLock lock(mutex);
        done = asked;
    }
    changed.notify_all();
}

bool FeederState::WaitForStart(uint64_t ticket, TimePoint deadline) const {
    CheckedLock lock(mutex);
    while (done < ticket && (wanted || !turns.empty())) {
        if (mutex.WaitUntil(changed, deadline) == std::cv_status::timeout) break;
    }
    return done >= ticket;
}

FeederState::FeederState() { turns.reserve(kTurnsReserved); }

FeederState::Turn* FeederState::Find(const void* object) {
    for (Turn& turn : turns)
        if (turn.object == object) return &turn;
    return nullptr;
}

bool FeederState::OthersInCalls() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(turns.begin(), turns.end(), [&](const Turn& turn) { return turn.owner != self; });
}

void FeederState::Leave(const void* object) {
    {
        CheckedLock lock(mutex);
        Turn* const turn = Find(object);
        // Only the owner's outermost Leave frees the turn; at depth 2 the count drops to 1 and
        // nobody is woken.
        if (turn == nullptr || turn->owner != std::this_thread::get_id() || --turn->depth > 0) return;
        *turn = turns.back();
        turns.pop_back();
    }
    changed.notify_all();
}

bool FeederState::InCallHere() const {
    const std::thread::id self = std::this_thread::get_id();
    CheckedLock lock(mutex);
    return std::any_of(turns.begin(), turns.end(), [&](const Turn& turn) { return turn.owner == self; });
}

bool FeederState::WaitForOtherCalls(TimePoint deadline) const {
    CheckedLock lock(mutex);
    while (OthersInCalls()) {
        // The last call may have ended just as the time ran out, so the list decides, not the
        // timeout.
        if (mutex.WaitUntil(changed, deadline) == std::cv_status::timeout) return !OthersInCalls();
    }
    return true;
}

void FeederState::Changed() {
    // Taken and let go, so that an Enter between its look and its wait
    // cannot miss the notice.
    { CheckedLock lock(mutex); }
    changed.notify_all();
}

}  // namespace Kestro::Player
