// The "--" settings parser on arbitrary argument lists and environments: lines up to an empty
// line are the arguments, the lines after it the environment (names without "TREVOLAN_" get it).
#include "platform/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    platform::EnvironmentBlock env;
    std::string line;
    bool inEnvironment = false;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            line.push_back(static_cast<char>(data[i]));
            continue;
        }
        if (!inEnvironment && line.empty() && i < size) {
            inEnvironment = true;
        } else if (inEnvironment) {
            env.Entries.push_back(line.rfind("TREVOLAN_", 0) == 0 ? line : "TREVOLAN_" + line);
        } else {
            args.push_back(line);
        }
        line.clear();
    }
    const auto parsed = platform::ParseCommandLine(args, env);
    if (parsed.Error.find('\n') != std::string::npos) {
        std::abort(); // a bad setting is reported on one line
    }
    if (parsed.Error.empty() && parsed.DoorArguments.size() > args.size()) {
        std::abort();
    }
    if (parsed.Error.empty() && parsed.Options.DelayUnit.count() < 0) {
        std::abort();
    }
    return 0;
}
