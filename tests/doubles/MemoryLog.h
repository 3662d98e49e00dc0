// An event log that keeps its lines, for tests to read.
#pragma once

#include "platform/Log.h"

#include <string>
#include <string_view>
#include <vector>

namespace doubles {

class MemoryLog final : public platform::Log {
public:
    void Write(std::string_view line) override { Lines.emplace_back(line); }
    // True when some line holds the text.
    [[nodiscard]] bool Mentions(std::string_view text) const {
        for (const auto& line : Lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> Lines;
};

} // namespace doubles
