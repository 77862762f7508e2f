#pragma once
// The controlling terminal: raw keys (on standard input, or on /dev/tty
// when standard input carries the audio), its width, and the
// clean-up that every way out of the process runs (normal exit, Ctrl-C,
// SIGTERM, SIGHUP): the terminal's settings come back, the cursor shows
// again and a temporary file goes. Main thread only, except the signal
// handlers.
#include <cstddef>
#include <string>

namespace Kestro::Play {

// Installs the signal handlers and the atexit hook. Call once, early.
// `wakeFd` (non-blocking, or -1) gets a byte when the terminal is resized.
void InstallExitCleanup(int wakeFd);
// The file removed at any exit; an empty path clears it.
void SetTemporaryFile(const std::string& path);

// Raw keys from standard input: no echo, no line editing, signals kept.
// When standard input carries the audio (`stdinIsAudio`, "-" is an input)
// and is not a terminal, the keys come from the controlling terminal
// (/dev/tty) instead. False (and nothing changed) when the keys' terminal
// is missing or not of the foreground process group.
bool EnterRawKeys(bool stdinIsAudio);
// Puts the saved settings back. Safe to repeat.
void LeaveRawKeys();
// Whether keys can be read now: raw keys were entered and this process is
// in the foreground (a read from the background would stop it).
bool KeysReady();
// The status display hides the cursor while it draws (shown again on exit
// and while stopped).
void HideCursor(bool hidden);

// The descriptor the keys come from, to wait on.
int KeyInput();
// Reads what waits on the keys' input into `buffer`: the count, 0 when
// nothing waits; sets `closed` when that input has ended.
size_t ReadInput(char* buffer, size_t size, bool& closed);

// Columns of the terminal on standard output (80 if unknown), read again
// after each resize.
int TerminalColumns();
// Whether this process is in the foreground of the terminal on standard
// output: in the background it must not draw or hide the shell's cursor.
bool InForeground();

}  // namespace Kestro::Play
