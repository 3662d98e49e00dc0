// The watch tool's command line and the sysop's token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct WatchOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8437;
    std::string Sockets;   // the folder of the doors' sysop sockets
    std::string TokenFile; // required for an address that is not the machine's own
    std::string Xterm;     // xterm.js's installed modules (node-xterm), and its style sheet
    std::string XtermCss;
    bool Help = false;
    bool Version = false;
};

// The usage line and what each option does, for --help.
[[nodiscard]] std::string WatchHelpText();

// --listen=HOST:PORT (an IPv6 host in brackets), --sockets=DIR, --token-file=FILE,
// --xterm=DIR, --xterm-css=FILE, --help, --version; an empty string, or what is wrong.
[[nodiscard]] std::string ParseWatchArguments(const std::vector<std::string>& args,
                                              WatchOptions& options);

// The token is the file's first line; false with a reason when there is none.
[[nodiscard]] bool ReadToken(const std::string& path, std::string& token, std::string& error);

// Compares a presented token with the sysop's in a time that does not depend on where they
// differ, so that a guess cannot be improved a character at a time.
[[nodiscard]] bool TokenMatches(std::string_view presented, std::string_view token);

} // namespace tools
