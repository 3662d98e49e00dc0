#include "platform/Telnet.h"

#include <algorithm>

namespace platform {
namespace {

constexpr bool Accepted(std::uint8_t option) {
    return option == TelnetOption::Binary || option == TelnetOption::Echo ||
           option == TelnetOption::SuppressGoAhead;
}

// A refusal for a request the door does not take up; WONT and DONT already say "off", so they
// get no answer, which keeps two peers from answering each other for ever.
void Answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies) {
    if (Accepted(option)) {
        return;
    }
    if (verb == TelnetByte::Will) {
        replies.insert(replies.end(), {TelnetByte::Iac, TelnetByte::Dont, option});
    } else if (verb == TelnetByte::Do) {
        replies.insert(replies.end(), {TelnetByte::Iac, TelnetByte::Wont, option});
    }
}

} // namespace

std::size_t FilterTelnetInput(TelnetFilter& filter, std::span<std::uint8_t> bytes,
                              std::vector<std::uint8_t>& replies) {
    std::size_t kept = 0;
    for (const std::uint8_t b : bytes) {
        switch (filter.State) {
        case TelnetState::AfterCr:
            filter.State = TelnetState::Data;
            if (b == '\n' || b == 0) { // CR LF and CR NUL are one CR
                break;
            }
            [[fallthrough]];
        case TelnetState::Data:
            if (b == TelnetByte::Iac) {
                filter.State = TelnetState::Command;
            } else {
                bytes[kept++] = b;
                if (b == '\r') {
                    filter.State = TelnetState::AfterCr;
                }
            }
            break;
        case TelnetState::Command:
            switch (b) {
            case TelnetByte::Iac: // a doubled 255 is the data byte 255
                bytes[kept++] = b;
                filter.State = TelnetState::Data;
                break;
            case TelnetByte::Will:
            case TelnetByte::Wont:
            case TelnetByte::Do:
            case TelnetByte::Dont:
                filter.Verb = b;
                filter.State = TelnetState::Option;
                break;
            case TelnetByte::Sb: filter.State = TelnetState::Sub; break;
            default: filter.State = TelnetState::Data; break; // NOP, GA, AYT, BRK ...: dropped
            }
            break;
        case TelnetState::Option:
            Answer(filter.Verb, b, replies);
            filter.State = TelnetState::Data;
            break;
        case TelnetState::Sub:
            if (b == TelnetByte::Iac) {
                filter.State = TelnetState::SubCommand;
            }
            break;
        case TelnetState::SubCommand:
            // IAC SE ends it; IAC IAC is a data byte of the subnegotiation.
            filter.State = b == TelnetByte::Se ? TelnetState::Data : TelnetState::Sub;
            break;
        }
    }
    return kept;
}

void AppendTelnetData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    auto from = bytes.begin();
    while (from != bytes.end()) {
        const auto iac = std::find(from, bytes.end(), TelnetByte::Iac);
        out.insert(out.end(), from, iac);
        if (iac == bytes.end()) {
            break;
        }
        out.push_back(TelnetByte::Iac);
        out.push_back(TelnetByte::Iac);
        from = iac + 1;
    }
}

} // namespace platform
