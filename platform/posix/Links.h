// Opens the caller's link that the --link setting names.
#pragma once

#include "platform/CommandLine.h"
#include "platform/LinkDriver.h"

#include <memory>
#include <string>

namespace posix {

// Nothing on error, with a one-line reason.
[[nodiscard]] std::unique_ptr<platform::LinkDriver> OpenLink(const platform::LinkSetting& setting,
                                                             std::string& error);

} // namespace posix
