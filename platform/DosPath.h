// DOS path grammar: drive, separators, components and 8.3 wildcard matching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DosPath {
    char Drive = 0;      // upper-case letter, 0 when none was given
    bool Rooted = false; // began with a separator (after the drive)
    std::vector<std::string> Components;
};

// Both "\" and "/" separate; empty components are dropped.
[[nodiscard]] DosPath SplitDosPath(std::string_view path);

[[nodiscard]] bool HasWildcards(std::string_view name);

// DOS 8.3 matching of one name against a pattern: the name part and the extension are matched on
// their own; "*" stands for the rest of its part, "?" for one character or none at the end of a
// part; letters compare without regard to case. A pattern without a dot asks for no extension.
[[nodiscard]] bool MatchesDosPattern(std::string_view name, std::string_view pattern);

// ASCII-only case-insensitive comparison, as names on disk are compared.
[[nodiscard]] bool SameNameIgnoringCase(std::string_view a, std::string_view b);

} // namespace platform
