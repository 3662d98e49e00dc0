// Host-file images of any length and content dumped, and field lists of any text built.
#include "tools/hostfile/HostFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto kind = static_cast<tools::HostFileKind>(data[0] % 4);
    const std::span<const std::uint8_t> image(data + 1, size - 1);
    (void)tools::DumpHostFile(kind, image);

    tools::FieldList fields;
    std::string line;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                fields.push_back({line.substr(0, eq), line.substr(eq + 1)});
            }
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<std::uint8_t> built;
    if (tools::BuildHostFile(kind, {fields}, built).empty() && built.empty()) {
        std::abort(); // a built file always has its record
    }
    return 0;
}
