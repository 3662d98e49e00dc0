// The decoder of the sysop's terminal keys on arbitrary bytes: the same keys however the reads
// are cut, every key a PC code (an ordinary key is never 0, which would read as the start of an
// extended one; no scan code is 0), and nothing left unfinished after a pause.
#include "platform/KeyDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

class Keys final : public platform::KeySink {
public:
    void PushKey(std::uint8_t code) override {
        if (code == 0) {
            std::abort();
        }
        Codes.push_back(code);
    }
    void PushExtended(std::uint8_t scan) override {
        if (scan == 0) {
            std::abort();
        }
        Codes.push_back(0);
        Codes.push_back(scan);
    }
    void PushCtrlBreak() override { Codes.push_back(-1); }

    std::vector<int> Codes;
};

std::vector<int> Decode(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    platform::KeyDecoderState state;
    Keys keys;
    for (std::size_t i = 0; i < size; i += piece) {
        const std::size_t n = std::min(piece, size - i);
        platform::DecodeKeyBytes(state, std::span(data + i, n), keys);
    }
    platform::FlushKeyDecoder(state, keys);
    if (platform::KeyDecoderPending(state)) {
        std::abort();
    }
    return keys.Codes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 7;
    if (Decode(data + 1, size - 1, piece) != Decode(data + 1, size - 1, size)) {
        std::abort();
    }
    return 0;
}
