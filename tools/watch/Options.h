// The watch tool's command line.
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
    std::string TokenFile; // the sysop's token; else one is made and kept at start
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

} // namespace tools
