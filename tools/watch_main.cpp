// trevolan-watch: every node's screen in a browser, live, and the sysop's keys to any of them.
#include "tools/WatchOptions.h"
#include "tools/WatchServer.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    tools::WatchOptions options;
    if (const std::string error = tools::ParseWatchArguments(args, options); !error.empty()) {
        std::cerr << "trevolan-watch: " << error << "\n"
                  << "usage: trevolan-watch --sockets=DIR [--listen=HOST:PORT] "
                     "[--token-file=FILE] [--xterm=DIR] [--xterm-css=FILE]\n";
        return 2;
    }
    return tools::RunWatch(options);
}
