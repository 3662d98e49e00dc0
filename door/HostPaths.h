// The host's own words for a DOS path the door looked at: where it really leads on this machine,
// and why the door could not use what is there; for the messages a sysop acts on.
#pragma once

#include "platform/FileView.h"

#include <string>
#include <string_view>

namespace door {

// The host path the DOS path stands for, made absolute with the current directory; the DOS path
// as given when it leads nowhere (an unmapped drive, a missing directory on the way).
[[nodiscard]] std::string RealPath(std::string_view dosPath);
// The same through a file view of its own, for a report made before the platform is installed.
[[nodiscard]] std::string RealPath(platform::FileView& files, std::string_view dosPath);

// Why the file at the DOS path could not be opened, in the host's terms: a drive without a
// mapping, the first directory on the way that does not exist, a missing file, a directory, a
// FIFO, a device or a link that leads nowhere in its place, or a file the door may not read.
[[nodiscard]] std::string WhyNotOpened(std::string_view dosPath);

} // namespace door
