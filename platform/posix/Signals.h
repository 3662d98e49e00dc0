// Hang-up, termination and interrupt signals, noted in flags that the waits, the carrier check
// and the sysop's keyboard read.
#pragma once

namespace posix {

// SIGHUP and SIGTERM set the flag (no restart, so a blocking wait returns); SIGPIPE is ignored so
// that a vanished caller shows as a write error.
void InstallSignalHandlers();

[[nodiscard]] bool HangupSignalled();

// SIGINT (the interrupt key of a terminal in its normal mode, or kill -INT) is noted rather than
// ending the process on the spot, so that the run still ends its own way: the terminal given
// back, the sysop socket removed. Installed before the sysop's terminal is taken, so that ncurses
// leaves the signal to the door.
void InstallInterruptHandler();

// True once for each SIGINT since the last call (several at once count as one).
[[nodiscard]] bool TakeInterrupt();

} // namespace posix
