// The sysop's shell to the operating system, on the sysop's own terminal.
#pragma once

namespace door {

// True when the sysop has a terminal of their own for the shell to run on.
[[nodiscard]] bool SysopTerminalAvailable();

// Tells a caller on line to wait, clears the local screen with a notice, and runs the command
// processor (COMSPEC's program, else the one the launcher finds) on the sysop's terminal while
// the local frontend steps aside; then sets the local text mode for the caller's screen length.
// The caller's link is never the shell's standard streams: with no local terminal nothing runs,
// nothing reaches the caller, and the status line says why. The Alt-J hot-key calls it between
// SaveLocalScreen and RestoreLocalScreen, the chat on its own (it redraws its screen afterwards).
// The shell's result is not used.
void SysopShell();

} // namespace door
