// Whether a terminal can show the sysop's local screen, asked without drawing on it.
#pragma once

#include <string>

namespace posix {

// Why the terminal at path cannot show the local screen (it cannot be opened, is no terminal,
// TERM is unset or unknown, its type cannot place the cursor), with what to do about it where
// that is plain; empty when it can.
[[nodiscard]] std::string TerminalProblem(const std::string& path);
// The same for a terminal open on descriptor, named path in the reason.
[[nodiscard]] std::string TerminalProblem(int descriptor, const std::string& path);
// Why open() of the terminal at path failed with error (an errno value), as TerminalProblem says.
[[nodiscard]] std::string OpenProblem(const std::string& path, int error);

} // namespace posix
