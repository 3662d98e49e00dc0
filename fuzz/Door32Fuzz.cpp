// The DOOR32.SYS reader on drop files of any content: a kind of 0-2 and a descriptor, or one line
// of error.
#include "platform/posix/Links.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(static_cast<const char*>(static_cast<const void*>(data)), size);
    std::string error;
    const auto drop = posix::ReadDoor32Text(text, "DOOR32.SYS", error);
    if (drop) {
        if (!error.empty() || drop->Kind < 0 || drop->Kind > 2 ||
            (drop->Kind == 0) != (drop->Descriptor == -1) ||
            (drop->Kind != 0 && drop->Descriptor < 0)) {
            std::abort();
        }
    } else if (error.empty() || error.rfind("drop file DOOR32.SYS: ", 0) != 0) {
        std::abort(); // a bad drop file always says why, naming the file
    }
    return 0;
}
