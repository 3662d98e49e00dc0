// A caller's link for tests: scripted incoming bytes and carrier, every sent byte recorded.
#pragma once

#include "platform/LinkDriver.h"
#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace doubles {

struct IncomingBytes {
    int AtPoll = 0; // available from this Status call (from 1) on
    std::vector<std::uint8_t> Bytes;
    // And from this time on the platform clock.
    std::chrono::microseconds AtTime{0};
};

class LoopbackLink final : public platform::LinkDriver {
public:
    bool Answers = true;
    // The carrier is gone from this Status call on; 0 keeps it.
    int DropCarrierAtPoll = 0;

    std::vector<std::uint8_t> Sent;      // what reached the caller (flushed)
    std::vector<std::uint8_t> LineCodes; // every SetLine
    int Transmits = 0;
    int Flushes = 0;
    int Polls = 0;
    bool DtrDropped = false;
    int SysopActivity = 0; // NoteSysopActivity calls

    void Deliver(int atPoll, std::vector<std::uint8_t> bytes) {
        incoming.push_back({atPoll, std::move(bytes), {}});
    }
    // The bytes arrive at that time on the platform clock, all in one piece.
    void DeliverAt(std::chrono::microseconds at, std::vector<std::uint8_t> bytes) {
        incoming.push_back({0, std::move(bytes), at});
    }
    // When the next bytes delivered by time arrive, for a virtual clock's NextInput.
    [[nodiscard]] std::chrono::microseconds NextArrival() const {
        return incoming.empty() || incoming.front().AtTime.count() == 0 ? platform::NoTimeLimit
                                                                        : incoming.front().AtTime;
    }
    // The link is gone as a failed write leaves it.
    bool Lost = false;
    // A serial line's bytes a second; 0 for a socket's speed.
    std::uint32_t Speed = 0;
    // Every byte delivered so far has been received.
    [[nodiscard]] bool Drained() const { return incoming.empty(); }

    [[nodiscard]] bool Init() override { return Answers; }
    void SetLine(std::uint8_t lineCode) override { LineCodes.push_back(lineCode); }
    void Transmit(std::span<const std::uint8_t> bytes) override {
        ++Transmits;
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    }
    void Flush() override {
        if (!pending.empty()) {
            ++Flushes;
            Sent.insert(Sent.end(), pending.begin(), pending.end());
            pending.clear();
        }
    }
    [[nodiscard]] platform::LineStatus Status() override {
        Flush();
        ++Polls;
        const bool carrier =
            !DtrDropped && !Lost && (DropCarrierAtPoll == 0 || Polls < DropCarrierAtPoll);
        return {Waiting(), carrier};
    }
    [[nodiscard]] std::uint8_t Receive() override {
        if (!Waiting()) {
            return 0;
        }
        auto& front = incoming.front();
        const std::uint8_t b = front.Bytes[offset++];
        if (offset == front.Bytes.size()) {
            incoming.pop_front();
            offset = 0;
        }
        return b;
    }
    void DropDtr() override { DtrDropped = true; }
    void NoteSysopActivity() override { ++SysopActivity; }
    [[nodiscard]] bool DataReceived() const override { return Waiting(); }
    [[nodiscard]] bool KnownLost() override { return Lost; }
    [[nodiscard]] std::uint32_t BytesPerSecond() const override { return Speed; }

private:
    [[nodiscard]] bool Waiting() const {
        return !incoming.empty() && incoming.front().AtPoll <= Polls &&
               (incoming.front().AtTime.count() == 0 ||
                (platform::Host.Time != nullptr &&
                 platform::Host.Time->Now() >= incoming.front().AtTime));
    }

    std::deque<IncomingBytes> incoming;
    std::size_t offset = 0;
    std::vector<std::uint8_t> pending;
};

} // namespace doubles
