// DOS path splitting and 8.3 matching on arbitrary names and patterns.
#include "platform/DosPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(static_cast<const char*>(static_cast<const void*>(data)), size);
    const auto cut = input.find('\n');
    const std::string_view name = input.substr(0, cut);
    const std::string_view pattern =
        cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    const platform::DosPath p = platform::SplitDosPath(input);
    for (const auto& c : p.Components) {
        if (c.empty() || c.find_first_of("\\/") != std::string::npos) {
            std::abort(); // components never hold a separator
        }
    }
    const bool matches = platform::MatchesDosPattern(name, pattern);
    if (!name.empty() && !platform::MatchesDosPattern(name, "*.*")) {
        std::abort(); // "*.*" finds every name
    }
    if (!name.empty() && platform::SameNameIgnoringCase(name, pattern) &&
        !platform::HasWildcards(pattern) && name.find('.') == name.rfind('.') &&
        name.front() != '.' && !matches) {
        std::abort(); // a name matches itself in any case
    }
    return 0;
}
