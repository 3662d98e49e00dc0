// What a descriptor or a device the caller's link would use is, asked without opening or
// reading it: for trevolan --diagnose.
#pragma once

#include "platform/Platform.h"

#include <optional>
#include <string>

namespace posix {

// "a socket", "a terminal (/dev/pts/3)", "a pipe", ...; false when it is not open.
[[nodiscard]] bool DescribeDescriptor(int descriptor, std::string& what);

// False when the device is missing or the door's user may not read and write it.
[[nodiscard]] bool DescribeDevice(const std::string& device, std::string& what);

// The window size of the terminal on the descriptor; nothing when it is no terminal or says 0x0,
// as some clients do.
[[nodiscard]] std::optional<platform::WindowSize> TerminalWindow(int descriptor);

} // namespace posix
