// The caller's character set on arbitrary bytes: folding never writes past three bytes a byte,
// comes out the same however the bytes are cut, and text folded to UTF-8 reads back unchanged.
#include "door/Charset.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::uint8_t> Fold(const std::uint8_t* data, std::size_t size, std::size_t piece,
                               bool avatar, bool rip) {
    door::Utf8Output state;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(piece * 3);
    for (std::size_t i = 0; i < size; i += piece) {
        const std::size_t n = std::min(piece, size - i);
        const std::size_t used = door::FoldToUtf8(state, avatar, rip, {data + i, n}, buffer);
        if (used > n * 3) {
            std::abort();
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool avatar = (data[0] & 1) != 0;
    const bool rip = (data[0] & 2) != 0;
    const std::size_t piece = 1 + data[0] % 7;
    const auto whole = Fold(data + 1, size - 1, size, avatar, rip);
    if (Fold(data + 1, size - 1, piece, avatar, rip) != whole) {
        std::abort();
    }
    door::Utf8Input input;
    std::vector<std::uint8_t> back;
    for (const std::uint8_t b : whole) {
        door::UnfoldFromUtf8(input, b);
        while (door::InputReady(input)) {
            back.push_back(door::TakeInput(input));
        }
    }
    if (!avatar && !rip && back != std::vector<std::uint8_t>(data + 1, data + size)) {
        std::abort();
    }
    return 0;
}
