// The caller's serial link as the door uses it, and the door's answer to a lost carrier.
#pragma once

#include <cstdint>
#include <span>

namespace door {

// True when a driver answers on the port.
[[nodiscard]] bool FossilInit(std::uint8_t port);

// The line code of speed, data bits, parity and stop bits (see LineCode); nothing at speed 0.
void SetLineParameters(std::uint8_t port, std::uint16_t speed, std::uint8_t dataBits, char parity,
                       std::uint8_t stopBits);

// Speed bits 000 stand for 19200 and 001 for 38400, so 57600 asks for 38400.
[[nodiscard]] std::uint8_t LineCode(std::uint16_t speed, std::uint8_t dataBits, char parity,
                                    std::uint8_t stopBits);

// Used by output while the link is active.
void FossilTransmit(std::uint8_t c);
// The same for a run of bytes, handed to the driver in one piece.
void FossilTransmitBytes(std::span<const std::uint8_t> bytes);

// False while the link is not active; ends the run with exit code 6 when the carrier is gone,
// even with data waiting.
[[nodiscard]] bool RemoteKeyWaiting();

// True when a key of the caller's has been received already: no read, no carrier check.
[[nodiscard]] bool RemoteKeyReceived();

// Only after RemoteKeyWaiting said true.
[[nodiscard]] std::uint8_t FossilReceive();

void DropDtr();

// White on black, cleared, "■ Carrier lost!", exit code 6.
[[noreturn]] void CarrierLost();

} // namespace door
