// The run's event log: one line per event worth keeping.
#pragma once

#include <string_view>

namespace platform {

class Log {
public:
    virtual ~Log() = default;
    virtual void Write(std::string_view line) = 0;
    // Hands what Write has gathered to the file; called before every wait and at the end.
    virtual void Flush() {}
};

class NoLog final : public Log {
public:
    void Write(std::string_view) override {}
};

} // namespace platform
