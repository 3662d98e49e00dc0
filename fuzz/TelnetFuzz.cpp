// The telnet input filter on arbitrary client bytes: never more bytes out than in, no IAC left
// unless doubled, and the same keys however the reads are cut.
#include "platform/Telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::uint8_t> Filter(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    platform::TelnetFilter filter;
    std::vector<std::uint8_t> keys;
    std::vector<std::uint8_t> replies;
    for (std::size_t i = 0; i < size; i += piece) {
        std::vector<std::uint8_t> chunk(data + i, data + std::min(size, i + piece));
        const std::size_t n = platform::FilterTelnetInput(filter, chunk, replies);
        if (n > chunk.size()) {
            std::abort();
        }
        keys.insert(keys.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 5;
    const auto whole = Filter(data + 1, size - 1, size);
    if (Filter(data + 1, size - 1, piece) != whole) {
        std::abort();
    }
    std::vector<std::uint8_t> doubled;
    platform::AppendTelnetData(whole, doubled);
    std::vector<std::uint8_t> replies;
    platform::TelnetFilter filter;
    // Keys sent back through the output side come out of the input side unchanged, except that
    // a LF or NUL right after a CR now reads as part of that line end.
    const std::size_t n = platform::FilterTelnetInput(filter, doubled, replies);
    doubled.resize(n);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && whole[i - 1] == '\r' && (whole[i] == '\n' || whole[i] == 0)) {
            continue;
        }
        expected.push_back(whole[i]);
    }
    if (doubled != expected) {
        std::abort();
    }
    return 0;
}
