// A caller's link for benchmarks that counts what a real driver would turn into system calls.
#pragma once

#include "platform/LinkDriver.h"

#include <cstddef>
#include <cstdint>

namespace bench {

// One write per flush of queued bytes; a carrier that never drops and no caller input.
class CountingLink final : public platform::LinkDriver {
public:
    [[nodiscard]] bool Init() override { return true; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t> bytes) override {
        ++Transmits;
        queued += bytes.size();
    }
    void Flush() override {
        if (queued > 0) {
            ++Writes;
            Bytes += queued;
            queued = 0;
        }
    }
    [[nodiscard]] platform::LineStatus Status() override { return {false, true}; }
    [[nodiscard]] std::uint8_t Receive() override { return 0; }
    void DropDtr() override {}

    std::int64_t Transmits = 0;
    std::int64_t Writes = 0;
    std::size_t Bytes = 0;

private:
    std::size_t queued = 0;
};

} // namespace bench
