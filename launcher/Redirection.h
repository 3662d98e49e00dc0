// The redirections of standard input, output and error written at the end of a command tail.
#pragma once

#include "base/BoundedString.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace launcher {

struct RedirectionName {
    base::Text Name;
    bool Append = false; // output only: add to the file instead of replacing it
};

struct RedirectionSet {
    std::optional<RedirectionName> Input;
    std::optional<RedirectionName> Output;
    std::optional<RedirectionName> Error;
};

// Reads the redirections from position (1-based, the tail's first "<" or ">") on: "<" input,
// ">" output, ">>" output appended, ">&" error, ">&>" error appended, blanks allowed before the
// name. On success the tail is cut before position; an empty name or a stream named twice fails
// and leaves the tail uncut (what was stored stays in the set).
[[nodiscard]] bool ParseRedirections(base::Text& tail, std::size_t position, RedirectionSet& set);

// DOS's null device: NUL in any directory and with any extension ("NUL", "c:\\nul.txt"), the
// usual way to throw a command's output away.
[[nodiscard]] bool IsNullDevice(std::string_view name);

} // namespace launcher
