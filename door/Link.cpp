#include "door/Link.h"

#include "console/Console.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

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

void FossilTransmit(std::uint8_t c) {
    Host.Link->Transmit(std::span<const std::uint8_t>(&c, 1));
}

void FossilTransmitBytes(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
        Host.Link->Transmit(bytes);
    }
}

bool RemoteKeyWaiting() {
    if (Session.RemoteActive == 0) {
        return false;
    }
    const platform::LineStatus status = Host.Link->Status();
    if (!status.Carrier) {
        CarrierLost();
    }
    return status.DataWaiting;
}

std::uint8_t FossilReceive() {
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
