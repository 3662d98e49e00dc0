// A caller's link over POSIX descriptors: output gathered and written in large blocks, input read
// ahead, and every kind of hang-up read as a lost carrier.
#pragma once

#include "platform/LinkDriver.h"
#include "platform/Telnet.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace posix {

enum class Framing { Raw, Telnet };

class BufferedLink : public platform::LinkDriver {
public:
    // Descriptors that are owned are closed with the link; inherited ones are left open.
    BufferedLink(int inputDescriptor, int outputDescriptor, Framing framing, bool owned);
    ~BufferedLink() override;
    BufferedLink(const BufferedLink&) = delete;
    BufferedLink& operator=(const BufferedLink&) = delete;

    [[nodiscard]] bool Init() override { return true; }
    void SetLine(std::uint8_t /*lineCode*/) override {}
    void Transmit(std::span<const std::uint8_t> bytes) override;
    // Writes everything queued; a caller that takes nothing for the stall limit, a write error
    // or a hang-up signal loses the carrier and what was still queued.
    void Flush() override;
    // Also the idle limit: no byte from the caller for Host.Options.IdleLimitMinutes on
    // Host.Time loses the carrier.
    [[nodiscard]] platform::LineStatus Status() override;
    [[nodiscard]] std::uint8_t Receive() override;
    // Sends what is queued, then hangs up; the carrier reads as gone from then on.
    void DropDtr() override;
    // Restarts the idle limit's count, as a byte from the caller does.
    void NoteSysopActivity() override { NoteInputTime(); }
    // Offered only once the door polls the link, and only while nothing read waits unread: a
    // local session leaves the caller's input unread, and a wait that a readable descriptor
    // always cut short would spin.
    [[nodiscard]] int InputDescriptor() const override {
        return polled && Live() && receivedStart == receivedEnd ? input : -1;
    }
    [[nodiscard]] std::chrono::microseconds IdleDeadline() const override;
    [[nodiscard]] bool KnownLost() override;
    [[nodiscard]] bool OnlyRemote() const override { return socketInput; }
    [[nodiscard]] bool DataReceived() const override { return receivedStart < receivedEnd; }
    // A socket or an inherited descriptor stays open for the child at its own number, which its
    // command line names; its standard streams are the door's own.
    [[nodiscard]] platform::LentLink LendToChild() override;
    // The time the child had the caller does not count towards the idle limit.
    void TakeBackFromChild() override;

    // True when the descriptor leads where the caller's bytes go or come from (standard error
    // on a host that gave the door one socket for all three streams).
    [[nodiscard]] bool Carries(int descriptor) const;

    // The time a caller may take no bytes while the door wants to send (60 s).
    void SetWriteStallLimit(std::chrono::milliseconds limit) { stallLimit = limit; }
    // System calls that wrote caller bytes, for measuring how well output is gathered.
    [[nodiscard]] std::uint64_t WriteCalls() const { return writeCalls; }
    // Why the carrier was lost, empty while it is present.
    [[nodiscard]] const std::string& LostReason() const { return lostReason; }

protected:
    // The line's own carrier signal; true for lines that have none.
    [[nodiscard]] virtual bool LineCarrier() { return true; }
    // Ends the call on the line itself: a socket is shut down in both directions; a pipe or a
    // terminal is closed here (the door's standard streams on it included), so that the host
    // reads the end of the caller's stream.
    virtual void HangUpLine();
    void MarkLost(std::string reason);
    [[nodiscard]] int OutputDescriptor() const { return output; }
    [[nodiscard]] int InputDescriptorAlways() const { return input; }

private:
    // Reads what the caller sent so far into the empty input buffer, in a bounded number of
    // reads, and stops at a hang-up signal.
    void ReadAhead();
    void NoteInputTime();
    void CheckIdleLimit();
    // The idle limit's end: a line for the caller, then the carrier is lost.
    void EndIdleCall(int minutes);
    [[nodiscard]] bool WritePending();
    // Neither lost nor hung up by the door: the line still carries bytes.
    [[nodiscard]] bool Live() const { return lostReason.empty() && !hungUp; }

    int input;
    int output;
    Framing framing;
    bool owned;
    bool socketInput = false;
    bool socketOutput = false;
    int outputFlags = 0; // the output descriptor's file status flags as inherited
    bool unsentLimitSet = false;
    int keptUnsentLimit = 0; // a TCP socket's limit of unsent bytes as inherited

    std::vector<std::uint8_t> pending;
    std::size_t pendingStart = 0;
    std::array<std::uint8_t, 4096> received{};
    std::size_t receivedStart = 0;
    std::size_t receivedEnd = 0;
    platform::TelnetFilter telnet;

    std::chrono::milliseconds stallLimit{60000};
    bool idleClockStarted = false;
    std::chrono::microseconds lastInput{0};
    bool polled = false;
    bool hungUp = false;
    std::string lostReason;
    std::uint64_t writeCalls = 0;
};

} // namespace posix
