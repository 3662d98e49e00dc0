// What the entry point needs from the POSIX side: the environment, logs.
#pragma once

#include "platform/Environment.h"
#include "platform/Log.h"

#include <memory>
#include <string>

namespace posix {

[[nodiscard]] platform::EnvironmentBlock CaptureEnvironment();

// Appends one line per event to a file; a log that cannot be opened is reported once on the
// returned error text and the run goes on without it.
[[nodiscard]] std::unique_ptr<platform::Log> OpenLogFile(const std::string& path,
                                                         std::string& error);

} // namespace posix
