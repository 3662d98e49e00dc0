#include "platform/Telnet.h"

#include <algorithm>

namespace platform {
namespace {

constexpr bool Accepted(std::uint8_t option) {
    return option == TelnetOption::Binary || option == TelnetOption::Echo ||
           option == TelnetOption::SuppressGoAhead;
}

// A refusal for a request the door does not take up, once: the option is off from then on, and
// the client that asks again has been told so. Its own WONT or DONT says it let go, and a later
// request is a new one. WONT and DONT themselves get no answer, which keeps two peers from
// answering each other for ever, and a flood of one request from getting a flood of answers.
void Answer(TelnetFilter& filter, std::uint8_t option, std::vector<std::uint8_t>& replies) {
    if (Accepted(option)) {
        return;
    }
    switch (filter.Verb) {
    case TelnetByte::Will:
        if (!filter.RefusedTheirs.test(option)) {
            filter.RefusedTheirs.set(option);
            replies.insert(replies.end(), {TelnetByte::Iac, TelnetByte::Dont, option});
        }
        break;
    case TelnetByte::Do:
        if (!filter.RefusedOurs.test(option)) {
            filter.RefusedOurs.set(option);
            replies.insert(replies.end(), {TelnetByte::Iac, TelnetByte::Wont, option});
        }
        break;
    case TelnetByte::Wont: filter.RefusedTheirs.reset(option); break;
    case TelnetByte::Dont: filter.RefusedOurs.reset(option); break;
    default: break;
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
            Answer(filter, b, replies);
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
