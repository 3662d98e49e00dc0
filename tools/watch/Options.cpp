/*
 * Turns the command line into a WatchOptions and holds the usage text. Arguments are read left to
 * right and the first bad one stops the reading with a message, so fields set before it keep their
 * new values. Only after the last one is the socket folder, which has no default, checked for.
 */
#include "tools/watch/Options.h"

#include <charconv>

namespace tools {
namespace {

// Splits at the last colon, so "[::1]:8437" gives the host "::1" and the port 8437. Nothing is
// written to options until both halves have passed.
bool ParseListen(std::string_view value, WatchOptions& options) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string_view host = value.substr(0, colon);
    // The brackets are taken off here; a size under 3 means "[]" or a lone bracket, with no host
    // inside.
    if (host.starts_with('[')) {
        if (!host.ends_with(']') || host.size() < 3) {
            return false;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return false; // an IPv6 address needs its brackets
    }
    // from_chars must use up the whole text: an empty port, "80x" and "-1" all fail, and 70000
    // parses but is over the range. Port 0 passes.
    const std::string_view port = value.substr(colon + 1);
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size() || number > 65535) {
        return false;
    }
    options.Host = host;
    options.Port = static_cast<std::uint16_t>(number);
    return true;
}

} // namespace

std::string WatchHelpText() {
    return "usage: trevolan-watch --sockets=DIR [--listen=HOST:PORT] [--token-file=FILE]\n"
           "                      [--xterm=DIR] [--xterm-css=FILE]\n"
           "\n"
           "Shows every door whose sysop socket is in DIR in one web page, live, and sends the\n"
           "sysop's keys and hot-keys to the node opened large.\n"
           "  --sockets=DIR          the folder of the doors' --sysop-socket files (*.sock)\n"
           "  --listen=HOST:PORT     where the page is served (127.0.0.1:8437; [::1]:PORT)\n"
           "  --token-file=FILE      the sysop's token (first line, mode 0600, 16 characters or\n"
           "                         more); without it one is made, kept in\n"
           "                         $XDG_RUNTIME_DIR/trevolan-watch/token (else in DIR/\n"
           "                         trevolan-watch/token) and its address printed at start\n"
           "  --xterm=DIR            xterm.js's modules (node-xterm)\n"
           "  --xterm-css=FILE       xterm.js's style sheet (libjs-xterm)\n"
           "  --help, --version      this text; the version\n"
           "Exit status: 0 ended by a signal, 1 could not start, 2 bad arguments.\n";
}

std::string ParseWatchArguments(const std::vector<std::string>& args, WatchOptions& options) {
    for (const std::string& arg : args) {
        // Returns at once, so neither later arguments nor a missing --sockets can turn a call for
        // help into an error.
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
            return {};
        }
        if (arg == "--version") {
            options.Version = true;
            return {};
        }
        // The first '=' ends the name, so a value may hold more of them: "--sockets=/a=b" gives
        // "/a=b".
        const auto eq = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        // An empty value is refused as well, so an empty field afterwards means that the option
        // was not given.
        if (eq == std::string::npos || value.empty()) {
            return "unknown option " + arg;
        }
        if (name == "--listen") {
            if (!ParseListen(value, options)) {
                return "--listen wants HOST:PORT, not " + value;
            }
        } else if (name == "--sockets") {
            options.Sockets = value;
        } else if (name == "--token-file") {
            options.TokenFile = value;
        } else if (name == "--xterm") {
            options.Xterm = value;
        } else if (name == "--xterm-css") {
            options.XtermCss = value;
        } else {
            return "unknown option " + arg;
        }
    }
    // Checked after the loop, so the options may come in any order; of a repeated one the last
    // counts.
    if (options.Sockets.empty()) {
        return "--sockets=DIR is needed: the folder of the doors' --sysop-socket files";
    }
    return {};
}

} // namespace tools
