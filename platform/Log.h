// The run's event log: one line per event worth keeping, and the escaping that keeps it so.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Log {
public:
    virtual ~Log() = default;
    // One event; the writer escapes it with EscapeOutsideText, so it stays one line.
    virtual void Write(std::string_view line) = 0;
    // Why a line could not be written, from the first failure on; empty while all were.
    [[nodiscard]] virtual std::string Failure() const { return {}; }
    // Hands what Write has gathered to the file; called before every wait and at the end.
    virtual void Flush() {}
};

class NoLog final : public Log {
public:
    void Write(std::string_view) override {}
};

// Text that may hold outside bytes (names, paths, drop-file and host-file contents) as it may go
// into a log line or onto standard error: bytes 0-31, 127 and "\" as \n, \r, \t, \\ or \xHH,
// 128-255 as their code page 437 characters in UTF-8. The result holds no control byte, so a
// line is always one event and never an escape sequence.
[[nodiscard]] std::string EscapeOutsideText(std::string_view text);

} // namespace platform
