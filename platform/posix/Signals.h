// Hang-up and termination signals, noted in a flag that the waits and the carrier check read.
#pragma once

namespace posix {

// SIGHUP and SIGTERM set the flag (no restart, so a blocking wait returns); SIGPIPE is ignored so
// that a vanished caller shows as a write error.
void InstallSignalHandlers();

[[nodiscard]] bool HangupSignalled();

} // namespace posix
