// trevolan-watch: every node's screen in a browser, live, and the sysop's keys to any of them.
#include "platform/CommandLine.h"
#include "tools/watch/Options.h"
#include "tools/watch/Server.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    tools::WatchOptions options;
    if (const std::string error = tools::ParseWatchArguments(args, options); !error.empty()) {
        std::cerr << "trevolan-watch: " << error << "\n" << tools::WatchHelpText();
        return 2;
    }
    if (options.Help) {
        std::cout << tools::WatchHelpText();
        return 0;
    }
    if (options.Version) {
        std::cout << "trevolan-watch" << std::string_view(platform::VersionText).substr(8) << "\n";
        return 0;
    }
    return tools::RunWatch(options);
}
