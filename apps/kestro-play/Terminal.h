#pragma once
// The controlling terminal: raw keys on standard input, and the clean-up that
// every way out of the process runs (normal exit, Ctrl-C, SIGTERM, SIGHUP):
// the terminal's settings come back, the cursor shows again and the
// temporary recording goes. Main thread only, except the signal handlers.
#include <string>
#include <vector>

namespace Kestro::Play {

enum class Key { Space, Left, Right, Up, Down, Mute, Quit };

// Installs the signal handlers and the atexit hook. Call once, early.
void InstallExitCleanup();
// Files removed at any exit, in two slots (0, 1); an empty path clears a slot.
void SetTemporaryFile(const std::string& path, int slot);

// Raw keys from standard input: no echo, no line editing, signals kept.
// False (and nothing changed) when standard input is not a terminal of the
// foreground process group.
bool EnterRawKeys();
// Puts the saved settings back. Safe to repeat.
void LeaveRawKeys();
// Whether the status display hid the cursor (shown again on exit).
void SetCursorHidden(bool hidden);

// Keys waiting on standard input; call when poll() says it is readable.
// Sets `closed` when standard input has ended.
std::vector<Key> ReadKeys(bool& closed);

// Columns of the terminal on standard output (80 if unknown).
int TerminalColumns();

}  // namespace Kestro::Play
