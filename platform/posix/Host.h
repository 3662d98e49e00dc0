// What the entry point needs from the POSIX side: the environment, logs, standard error.
#pragma once

#include "platform/Environment.h"
#include "platform/Log.h"

#include <memory>
#include <string>
#include <string_view>

namespace posix {

[[nodiscard]] platform::EnvironmentBlock CaptureEnvironment();

// One line on standard error, "trevolan: " and the message escaped as the log escapes it, in
// one write.
void PrintError(std::string_view message);

// Appends one line per event to a file; a log that cannot be opened is reported once on the
// returned error text and the run goes on without it.
[[nodiscard]] std::unique_ptr<platform::Log> OpenLogFile(const std::string& path,
                                                         std::string& error);

} // namespace posix
