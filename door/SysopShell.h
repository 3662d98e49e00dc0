// The sysop's shell to the operating system, on the sysop's own terminal.
#pragma once

namespace door {

// Tells a caller on line to wait, clears the local screen with a notice, and runs the command
// processor (COMSPEC's program, else the one the launcher finds) on the sysop's terminal while
// the local frontend steps aside; then sets the local text mode for the caller's screen length.
// The caller's link is never the shell's standard streams, and with no local terminal nothing
// runs. The Alt-J hot-key calls it between SaveLocalScreen and RestoreLocalScreen, the chat on
// its own (it redraws its screen afterwards). The shell's result is not used.
void SysopShell();

} // namespace door
