// An event log that keeps its lines, for tests that check what the door logged.
#pragma once

#include "platform/Log.h"

#include <string>
#include <string_view>
#include <vector>

namespace doubles {

class MemoryLog final : public platform::Log {
public:
    void Write(std::string_view line) override { Lines.emplace_back(line); }
    std::vector<std::string> Lines;
};

} // namespace doubles
