#pragma once
// The threads of this process besides the caller. The plugin and its
// runtime end some of their threads detached: such a thread has reported its
// end, yet still unwinds for a moment. A process that exits then runs its
// exit handlers beside it, and LeakSanitizer's check at exit cannot stop a
// thread in that state (its tracer crashes, and the process exits 1).
#include <chrono>

namespace Kestro::Play {

// Threads of this process but the caller; -1 when the system does not say.
int OtherThreads();

// Waits until no thread but the caller is left, for at most `bound` (a
// thread that still plays, stuck in a sound server, must not hold the exit).
// True once none is left, or when the system does not say.
bool WaitForOtherThreads(std::chrono::milliseconds bound);

}  // namespace Kestro::Play
