// A caller's link for tests of callers who do not behave: one who takes nothing of what is sent
// until a time on the platform clock, and one who floods the line with keys.
#pragma once

#include "platform/LinkDriver.h"
#include "platform/Platform.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace doubles {

class HostileLink final : public platform::LinkDriver {
public:
    // The caller takes everything sent from this time on the platform clock.
    std::chrono::microseconds TakesFrom = platform::NoTimeLimit;
    // The caller's keys, arriving at this time; with Floods, 'z' without end after them, in
    // slices of FloodSlice.
    std::chrono::microseconds KeysAt{0};
    std::string Keys;
    bool Floods = false;
    static constexpr std::size_t FloodSlice = 4096;
    // The line is known gone from this time on.
    std::chrono::microseconds LostAt = platform::NoTimeLimit;

    std::vector<std::uint8_t> Sent; // what the caller took
    std::size_t Transmitted = 0;    // what the door handed over, taken or not
    std::size_t Received = 0;       // caller bytes the door took
    bool DtrDropped = false;

    [[nodiscard]] bool Init() override { return true; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t> bytes) override {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        Transmitted += bytes.size();
    }
    void Flush() override {
        if (Now() >= TakesFrom) {
            Sent.insert(Sent.end(), pending.begin(), pending.end());
            pending.clear();
        }
    }
    [[nodiscard]] std::size_t Unsent() const override { return pending.size(); }
    [[nodiscard]] platform::LineStatus Status() override {
        Flush();
        if (at == buffer.size() && Now() >= KeysAt) {
            at = 0;
            if (!Keys.empty()) {
                buffer = Keys;
                Keys.clear();
            } else if (Floods) {
                buffer.assign(FloodSlice, 'z');
            } else {
                buffer.clear();
            }
        }
        return {DataReceived(), !Gone()};
    }
    [[nodiscard]] std::uint8_t Receive() override {
        if (!DataReceived()) {
            return 0;
        }
        ++Received;
        return static_cast<std::uint8_t>(buffer[at++]);
    }
    void DropDtr() override { DtrDropped = true; }
    [[nodiscard]] bool DataReceived() const override { return at < buffer.size(); }
    [[nodiscard]] bool KnownLost() override { return Gone(); }

private:
    [[nodiscard]] static std::chrono::microseconds Now() {
        return platform::Host.Time != nullptr ? platform::Host.Time->Now()
                                              : std::chrono::microseconds{0};
    }
    [[nodiscard]] bool Gone() const { return DtrDropped || Now() >= LostAt; }

    std::vector<std::uint8_t> pending;
    std::string buffer;
    std::size_t at = 0;
};

} // namespace doubles
