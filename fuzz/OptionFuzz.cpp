// The door's option lookup and number reading on any arguments: GetOption finds what a search by
// hand finds, and ParseNumber reads back every number the door writes.
#include "door/Session.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::string name(1, static_cast<char>('A' + data[0] % 26));
    const auto number = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    platform::Host = platform::Platform{};
    platform::Host.Arguments.emplace_back();
    for (std::size_t i = 3; i < size; ++i) {
        if (data[i] == '\n') {
            platform::Host.Arguments.emplace_back();
        } else {
            platform::Host.Arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    bool mentioned = false;
    for (const auto& arg : platform::Host.Arguments) {
        const std::string upper = door::UpperCase(arg);
        mentioned = mentioned || upper.find("/" + name) != std::string::npos ||
                    upper.find("-" + name) != std::string::npos;
        (void)door::ParseNumber(arg);
    }
    const std::string option = door::GetOption(name);
    if (!mentioned && option != "-") {
        std::abort(); // an option no argument names is absent
    }
    if (mentioned && option.find('/') != std::string::npos) {
        std::abort(); // the value ends before the next "/"
    }
    if (door::ParseNumber(door::NumberToText(number)) != number ||
        door::ParseNumber("  +" + door::NumberToText(number)) != number) {
        std::abort();
    }
    platform::Host = platform::Platform{};
    return 0;
}
