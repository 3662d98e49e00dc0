// The environment block as the program received it: entries in their order, names as stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct EnvironmentBlock {
    std::vector<std::string> Entries; // each "NAME=value"
};

// Exact, case-sensitive lookup, for the program's own POSIX settings.
[[nodiscard]] inline std::optional<std::string> FindVariable(const EnvironmentBlock& env,
                                                             std::string_view name) {
    for (const auto& entry : env.Entries) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

} // namespace platform
