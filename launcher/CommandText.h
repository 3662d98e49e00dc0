// The lexical rules that the launcher's readers of command lines and settings share.
#pragma once

#include <string_view>

namespace launcher {

[[nodiscard]] inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

[[nodiscard]] inline std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

// The delimiters that end a program or file name. "/" is not among them: on this system it
// separates directories, so that /bin/sh and logs/out.txt stay whole.
inline constexpr std::string_view NameDelimiters = ";,=+\"[]|<> \t";

// The delimiters of a name written in DOS form, "/" among them.
inline constexpr std::string_view DosNameDelimiters = ";,=+/\"[]|<> \t";

[[nodiscard]] inline bool EndsName(char c) {
    return NameDelimiters.find(c) != std::string_view::npos;
}

} // namespace launcher
