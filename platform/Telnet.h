// The telnet byte filter: what a telnet client sends, turned into the caller's plain key bytes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

namespace TelnetByte {
inline constexpr std::uint8_t Se = 240;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Iac = 255;
} // namespace TelnetByte

namespace TelnetOption {
inline constexpr std::uint8_t Binary = 0;
inline constexpr std::uint8_t Echo = 1;
inline constexpr std::uint8_t SuppressGoAhead = 3;
} // namespace TelnetOption

enum class TelnetState : std::uint8_t {
    Data = 0,       // plain bytes
    AfterCr = 1,    // a CR was delivered; LF or NUL after it is part of the same line end
    Command = 2,    // after IAC
    Option = 3,     // after IAC WILL/WONT/DO/DONT, the option byte comes next
    Sub = 4,        // inside IAC SB ... IAC SE
    SubCommand = 5, // after IAC inside a subnegotiation
};

struct TelnetFilter {
    TelnetState State = TelnetState::Data;
    std::uint8_t Verb = 0; // WILL, WONT, DO or DONT while State is Option
    // The options refused on each side and not let go of since: the client's own (its WILL
    // answered with DONT) and the door's (its DO answered with WONT).
    std::bitset<256> RefusedTheirs;
    std::bitset<256> RefusedOurs;
};

// Filters bytes in place and returns how many key bytes remain at the front. The state carries
// over between calls, so a command or a line end split across reads is handled whole. Answers
// to the client's option requests are appended to replies: the binary, echo and go-ahead options
// the door runs with are accepted silently, every other one is refused once per change of its
// state (as RFC 1143's Q method keeps it): the request repeated gets no second answer until the
// client has said WONT or DONT for it itself.
[[nodiscard]] std::size_t FilterTelnetInput(TelnetFilter& filter, std::span<std::uint8_t> bytes,
                                            std::vector<std::uint8_t>& replies);

// Appends bytes for a telnet client, byte 255 doubled.
void AppendTelnetData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

// What a door that listens for its own caller offers: it echoes, suppresses go-ahead and
// speaks binary in both directions.
inline constexpr std::uint8_t TelnetGreeting[] = {
    TelnetByte::Iac, TelnetByte::Will, TelnetOption::Echo,
    TelnetByte::Iac, TelnetByte::Will, TelnetOption::SuppressGoAhead,
    TelnetByte::Iac, TelnetByte::Will, TelnetOption::Binary,
    TelnetByte::Iac, TelnetByte::Do,   TelnetOption::Binary,
};

} // namespace platform
