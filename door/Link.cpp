#include "door/Link.h"

#include "console/Console.h"
#include "door/Input.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <algorithm>
#include <array>

namespace door {

using platform::Host;

bool FossilInit(std::uint8_t /*port*/) {
    // The link driver was chosen by --link; the port number only matters to a FOSSIL.
    return Host.Link != nullptr && Host.Link->Init();
}

std::uint8_t LineCode(std::uint16_t speed, std::uint8_t dataBits, char parity,
                      std::uint8_t stopBits) {
    std::uint8_t code = 0;
    switch (speed) {
    case 300: code = 0x40; break;
    case 600: code = 0x60; break;
    case 1200: code = 0x80; break;
    case 2400: code = 0xA0; break;
    case 4800: code = 0xC0; break;
    case 9600: code = 0xE0; break;
    case 38400:
    case 57600: code = 0x20; break;
    default: code = 0x00; break; // 19200 and any other speed
    }
    if (dataBits >= 5 && dataBits <= 8) {
        code = static_cast<std::uint8_t>(code + (dataBits - 5));
    }
    switch (parity) {
    case 'O':
    case 'o': code = static_cast<std::uint8_t>(code + 0x08); break;
    case 'E':
    case 'e': code = static_cast<std::uint8_t>(code + 0x18); break;
    default: break;
    }
    if (stopBits == 2) {
        code = static_cast<std::uint8_t>(code + 0x04);
    }
    return code;
}

void SetLineParameters(std::uint8_t /*port*/, std::uint16_t speed, std::uint8_t dataBits,
                       char parity, std::uint8_t stopBits) {
    if (speed == 0) {
        return;
    }
    Host.Link->SetLine(LineCode(speed, dataBits, parity, stopBits));
}

namespace {

// What the door holds for a caller who does not take it, beyond what the line holds itself.
constexpr std::size_t TransmitHeld = 64 * 1024;

[[nodiscard]] bool Utf8Caller() {
    return Host.Options.CallerCharset == platform::Charset::Utf8;
}

// In pieces through a small buffer: the driver gathers them, so no allocation and no extra
// system call.
void TransmitUtf8(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t Piece = 256;
    std::array<std::uint8_t, Piece * 3> folded; // filled before it is read
    while (!bytes.empty()) {
        const auto piece = bytes.first(std::min(Piece, bytes.size()));
        const std::size_t n =
            FoldToUtf8(Session.CallerOutput, Session.Avatar != 0, Session.Rip != 0, piece, folded);
        Host.Link->Transmit(std::span<const std::uint8_t>(folded.data(), n));
        bytes = bytes.subspan(piece.size());
    }
}

} // namespace

void FossilTransmit(std::uint8_t c) {
    FossilTransmitBytes(std::span<const std::uint8_t>(&c, 1));
}

void FossilTransmitBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    // Whatever the bytes are, the caller's cursor may have moved with them.
    Session.CallerCursorAt = -1;
    if (Utf8Caller()) {
        TransmitUtf8(bytes);
    } else {
        Host.Link->Transmit(bytes);
    }
    // As a full transmit buffer makes a sender wait; the wait serves the sysop all the while.
    if (Host.Link->Unsent() > TransmitHeld) {
        (void)AwaitOutputRoom(TransmitHeld, false);
    }
}

bool RemoteKeyWaiting() {
    if (Session.RemoteActive == 0) {
        return false;
    }
    platform::LineStatus status = Host.Link->Status();
    if (!status.Carrier) {
        CarrierLost();
    }
    if (!Utf8Caller()) {
        return status.DataWaiting;
    }
    // A key is waiting once a whole character has come; the rest of one comes at a later poll.
    auto& input = Session.CallerInput;
    while (!InputReady(input) && status.DataWaiting) {
        UnfoldFromUtf8(input, Host.Link->Receive());
        status = Host.Link->Status();
    }
    return InputReady(input);
}

bool RemoteKeyReceived() {
    return Session.RemoteActive != 0 &&
           (InputReady(Session.CallerInput) || Host.Link->DataReceived());
}

std::uint8_t FossilReceive() {
    if (InputReady(Session.CallerInput)) {
        return TakeInput(Session.CallerInput);
    }
    return Host.Link->Receive();
}

void DropDtr() {
    Host.Link->DropDtr();
}

void CarrierLost() {
    if (Host.Events != nullptr) {
        Host.Events->Write("carrier lost");
    }
    console::SetTextAttribute(15);
    console::ClearWindow();
    console::WriteText("\xFE Carrier lost!\r\n");
    platform::EndProgram(6);
}

} // namespace door
