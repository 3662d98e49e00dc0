// `trevolan --monitor=PATH`: a person at a terminal watches and types on a running door's screen.
#pragma once

#include <string>

namespace posix {

// Attaches to the door's sysop socket at path and shows what the door sends, sending the keys
// typed here as the local keyboard would deliver them, until Ctrl-] detaches, the door ends, or a
// hang-up or termination signal arrives. A terminal on standard input is put in raw mode and given
// back as it was. Returns 0, or 1 with a message on standard error when the door cannot be reached
// or refuses the monitor (the door's own line, such as "trevolan: busy: another monitor is
// attached"). A door that ends, or closes the connection without a word, has ended.
[[nodiscard]] int RunMonitor(const std::string& path);

} // namespace posix
