// A caller's link for tests that types like a person: each key (or sequence) arrives some polls
// after the door has read the one before, and every byte sent is recorded.
#pragma once

#include "platform/LinkDriver.h"
#include "platform/Platform.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace doubles {

class PacedCaller final : public platform::LinkDriver {
public:
    // Polls between the door reading a key and the next one arriving: longer than any wait for
    // the rest of an escape sequence, so that a lone ESC reads as Escape.
    int Gap = 20;
    // When set, the gap is this long on the platform clock instead, for timings that go by time.
    std::chrono::microseconds GapTime{0};
    std::vector<std::uint8_t> Sent;
    // How much had been sent when the door began to read each typed key, in typing order.
    std::vector<std::size_t> Marks;
    int Polls = 0;
    bool DtrDropped = false;
    // Polls after the last key was read at which a caller who has typed everything hangs up.
    int HangsUpAfterPolls = 100000;

    void Type(std::string bytes) { keys.push_back(std::move(bytes)); }
    // When the next key arrives, with GapTime, for a virtual clock's NextInput.
    [[nodiscard]] std::chrono::microseconds NextArrival() const {
        return GapTime.count() > 0 && !keys.empty() && readyAt != 0 ? readyTime
                                                                    : platform::NoTimeLimit;
    }
    [[nodiscard]] bool Finished() const { return keys.empty(); }
    [[nodiscard]] std::string SentText() const { return {Sent.begin(), Sent.end()}; }

    [[nodiscard]] bool Init() override { return true; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t> bytes) override {
        Sent.insert(Sent.end(), bytes.begin(), bytes.end());
    }
    void Flush() override {}
    [[nodiscard]] platform::LineStatus Status() override {
        ++Polls;
        if (!keys.empty() && offset == 0 && readyAt == 0) {
            readyAt = Polls + (GapTime.count() > 0 ? 0 : Gap);
            readyTime = Now() + GapTime;
        }
        // A caller who has typed everything hangs up after a while, so that a test whose door
        // waits for more ends as a lost carrier instead of hanging.
        const bool carrier = !DtrDropped && !(keys.empty() && Polls - lastRead > HangsUpAfterPolls);
        return {Waiting(), carrier};
    }
    [[nodiscard]] std::uint8_t Receive() override {
        if (!Waiting()) {
            return 0;
        }
        if (offset == 0) {
            Marks.push_back(Sent.size());
        }
        const std::uint8_t b = static_cast<std::uint8_t>(keys.front()[offset++]);
        lastRead = Polls;
        if (offset == keys.front().size()) {
            keys.pop_front();
            offset = 0;
            readyAt = 0;
        }
        return b;
    }
    void DropDtr() override { DtrDropped = true; }

private:
    [[nodiscard]] bool Waiting() const {
        return !keys.empty() && readyAt != 0 && Polls >= readyAt && Now() >= readyTime;
    }
    [[nodiscard]] static std::chrono::microseconds Now() {
        return platform::Host.Time != nullptr ? platform::Host.Time->Now()
                                              : std::chrono::microseconds(0);
    }

    std::deque<std::string> keys;
    std::size_t offset = 0;
    int readyAt = 0;
    std::chrono::microseconds readyTime{0};
    int lastRead = 0;
};

} // namespace doubles
