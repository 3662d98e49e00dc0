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

// The DOS lookup that programs run by the door make: the name upper-cased, the first entry that
// begins with "NAME=" (an empty entry ends the block), the value cut to 255 characters; empty when
// there is none.
[[nodiscard]] inline std::string DosVariable(const EnvironmentBlock& env, std::string_view name) {
    std::string key;
    for (const char c : name) {
        key.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    }
    key.push_back('=');
    for (const auto& entry : env.Entries) {
        if (entry.empty()) {
            break;
        }
        if (entry.compare(0, key.size(), key) == 0) {
            return entry.substr(key.size(), 255);
        }
    }
    return {};
}

} // namespace platform
