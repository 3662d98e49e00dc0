// trevolan-watch's web server: one page that shows every node's screen live and sends the
// sysop's keys to the node opened large, over one WebSocket per browser.
#pragma once

#include "tools/watch/Options.h"

#include <string>

namespace tools {

// xterm.js's CommonJS modules as installed (node-xterm's lib/ folder) in one script that defines
// the global Terminal; empty with a reason when they are not there.
[[nodiscard]] std::string BundleXterm(const std::string& folder, std::string& error);

// Serves until a termination signal; 0, or 1 with a message on standard error when it cannot
// start (an address in use, a folder that cannot be watched, a missing token or xterm.js).
[[nodiscard]] int RunWatch(const WatchOptions& options);

} // namespace tools
