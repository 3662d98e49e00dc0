// The monitor's key decoding on any bytes: the same keys however the reads are cut, and keys
// encoded again for the wire decode to themselves, up to the detach key.
#include "platform/MonitorProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

// Keys as one list: a key, 0x100 + scan for an extended key, 0x200 for Ctrl-Break.
class KeyList final : public platform::KeySink {
public:
    void PushKey(std::uint8_t code) override { Keys.push_back(code); }
    void PushExtended(std::uint8_t scan) override { Keys.push_back(0x100 + scan); }
    void PushCtrlBreak() override { Keys.push_back(0x200); }
    std::vector<int> Keys;
};

std::vector<int> Decode(std::span<const std::uint8_t> bytes, std::size_t piece) {
    platform::MonitorKeyState state;
    KeyList sink;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        platform::DecodeMonitorKeys(state, bytes.subspan(i, std::min(piece, bytes.size() - i)),
                                    sink);
    }
    return sink.Keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const auto whole = Decode(bytes, bytes.size() + 1);
    if (Decode(bytes, 1 + data[0] % 7) != whole) {
        std::abort();
    }
    platform::MonitorKeyEncoder encoder;
    for (const int key : whole) {
        if (key == 0x200) {
            encoder.PushCtrlBreak();
        } else if (key >= 0x100) {
            encoder.PushExtended(static_cast<std::uint8_t>(key - 0x100));
        } else {
            encoder.PushKey(static_cast<std::uint8_t>(key));
        }
    }
    std::vector<int> expected;
    for (const int key : whole) {
        if (key == platform::MonitorKeyEncoder::DetachKey) {
            break; // the client detaches there and sends nothing more
        }
        expected.push_back(key);
    }
    const std::span<const std::uint8_t> wire(
        static_cast<const std::uint8_t*>(static_cast<const void*>(encoder.Bytes.data())),
        encoder.Bytes.size());
    if (Decode(wire, wire.size() + 1) != expected) {
        std::abort();
    }
    return 0;
}
