// The "--" settings parser on arbitrary argument lists (one argument a line).
#include "platform/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    const auto parsed = platform::ParseCommandLine(args, platform::EnvironmentBlock{});
    if (parsed.Error.find('\n') != std::string::npos) {
        std::abort(); // a bad setting is reported on one line
    }
    if (parsed.Error.empty() && parsed.DoorArguments.size() > args.size()) {
        std::abort();
    }
    return 0;
}
