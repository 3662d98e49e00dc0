// Hang-up, termination and interrupt signals, noted in flags that the waits, the carrier check
// and the sysop's keyboard read.
#pragma once

#include <poll.h>

namespace posix {

// SIGHUP and SIGTERM set the flag (no restart, so a blocking wait returns); SIGPIPE is ignored so
// that a vanished caller shows as a write error, SIGXFSZ so that a file-size limit does, and
// SIGTTOU so that the door is never stopped for using its terminal. A child program gets the
// usual handling of all three back.
void InstallSignalHandlers();

[[nodiscard]] bool HangupSignalled();

// Readable from the first hang-up signal on, for every wait to poll beside its own descriptors:
// a signal that lands between a wait's look at the flag and its poll still ends the wait, so no
// wait needs a time limit to notice one. -1 before InstallSignalHandlers. The interrupt signal
// wakes it too (it is the one wake-up pipe of both), until TakeInterrupt: a wait that polls it
// must serve the sysop's keys (the interrupt's frontend) when it wakes without a hang-up.
[[nodiscard]] int HangupDescriptor();

// poll for a wait that cannot serve the sysop's keys: ends at once, as interrupted (-1, EINTR),
// when a hang-up signal has come or comes before or while it waits; a negative limit waits for
// ever.
[[nodiscard]] int PollUnlessHangup(pollfd* fds, nfds_t count, int timeoutMs);

// SIGINT (the interrupt key of a terminal in its normal mode, or kill -INT) is noted rather than
// ending the process on the spot, so that the run still ends its own way: the terminal given
// back, the sysop socket removed. Installed before the sysop's terminal is taken, so that ncurses
// leaves the signal to the door.
void InstallInterruptHandler();

// Readable from a SIGINT until TakeInterrupt (and from a hang-up on: it is HangupDescriptor); -1
// before InstallInterruptHandler.
[[nodiscard]] int InterruptDescriptor();

// True once for each SIGINT since the last call (several at once count as one).
[[nodiscard]] bool TakeInterrupt();

// The flag a SIGINT sets, for the console to read where nothing polls (a run that only writes).
[[nodiscard]] const volatile int* InterruptFlag();

} // namespace posix
