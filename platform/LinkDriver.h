// The caller's link, shaped like the six serial-driver functions the door uses.
#pragma once

#include "platform/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace platform {

// What a program started for the caller (an external door) gets of the link while it runs.
struct LentLink {
    // Its standard input, output and error; -1 is the null device.
    std::array<int, 3> Streams{-1, -1, -1};
    // One more descriptor it keeps at its own number (the caller's socket), or -1.
    int Descriptor = -1;
    // The number its command line names the link by; -1 for the door's serial port number.
    int PortNumber = -1;
    // Where the caller's end shows while the child has the line (its input and output), or -1.
    std::array<int, 2> Line{-1, -1};
};

struct LineStatus {
    bool DataWaiting = false;
    bool Carrier = false;
};

class LinkDriver {
public:
    virtual ~LinkDriver() = default;
    // True when a driver answers on this link.
    [[nodiscard]] virtual bool Init() = 0;
    // Speed and framing as the serial line code packs them.
    virtual void SetLine(std::uint8_t lineCode) = 0;
    // Queues bytes for the caller; they leave at the next Flush at the latest.
    virtual void Transmit(std::span<const std::uint8_t> bytes) = 0;
    virtual void Flush() = 0;
    // Flushes first; a hang-up of any kind reads as no carrier.
    [[nodiscard]] virtual LineStatus Status() = 0;
    // Only after Status said data is waiting.
    [[nodiscard]] virtual std::uint8_t Receive() = 0;
    virtual void DropDtr() = 0;
    // The sysop is at work: a limit on how long the caller may stay silent counts from now.
    virtual void NoteSysopActivity() {}
    // The descriptor the clock may wait on for caller input, or -1.
    [[nodiscard]] virtual int InputDescriptor() const { return -1; }
    // The clock time at which the idle limit ends the call unless the caller sends a byte
    // first (NoTimeLimit for none), for a wait to wake at.
    [[nodiscard]] virtual std::chrono::microseconds IdleDeadline() const { return NoTimeLimit; }
    // True when bytes already read from the caller wait, found without reading anything.
    [[nodiscard]] virtual bool DataReceived() const { return false; }
    // The bytes a second the line carries (a serial line's speed), 0 when no line speed limits
    // it (a socket, a pipe).
    [[nodiscard]] virtual std::uint32_t BytesPerSecond() const { return 0; }
    // True when the link can carry nothing but a caller at the far end (a socket): never the
    // sysop of a local session.
    [[nodiscard]] virtual bool OnlyRemote() const { return false; }
    // True once the caller is known to be gone (a write failed, the input ended, a hang-up
    // signal came), found without reading or writing anything.
    [[nodiscard]] virtual bool KnownLost() { return false; }
    // Hands the caller to a child program: what is queued is sent first and the line is left as
    // the host handed it over, until TakeBackFromChild.
    [[nodiscard]] virtual LentLink LendToChild() { return {}; }
    virtual void TakeBackFromChild() {}
};

// No driver answers: the run is local.
class NoLink final : public LinkDriver {
public:
    [[nodiscard]] bool Init() override { return false; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t>) override {}
    void Flush() override {}
    [[nodiscard]] LineStatus Status() override { return {}; }
    [[nodiscard]] std::uint8_t Receive() override { return 0; }
    void DropDtr() override {}
};

} // namespace platform
