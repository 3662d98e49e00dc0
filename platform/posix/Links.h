// Opens the caller's link that the --link setting names, and the drivers behind each kind.
#pragma once

#include "platform/CommandLine.h"
#include "platform/LinkDriver.h"
#include "platform/posix/BufferedLink.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace posix {

// Nothing on error, with a one-line reason.
[[nodiscard]] std::unique_ptr<platform::LinkDriver> OpenLink(const platform::LinkSetting& setting,
                                                             std::string& error);

// The caller on a pair of descriptors (stdio: 0 and 1); a terminal among them is put in raw mode
// for the life of the link.
[[nodiscard]] std::unique_ptr<BufferedLink>
OpenTerminalLink(int inputDescriptor, int outputDescriptor, std::string& error);

// An inherited descriptor, raw or as a telnet socket; left open at the end.
[[nodiscard]] std::unique_ptr<BufferedLink> OpenDescriptorLink(int descriptor, Framing framing,
                                                               std::string& error);

// A serial port or modem; the line code sets its termios, DCD is the carrier, DropDtr lowers DTR.
// A device without modem lines (a pseudo-terminal) counts as having the carrier.
[[nodiscard]] std::unique_ptr<BufferedLink> OpenSerialLink(const std::string& device,
                                                           std::string& error);
// The same over a serial line the host already opened.
[[nodiscard]] std::unique_ptr<BufferedLink> SerialLinkOn(int descriptor, bool owned,
                                                         std::string& error);

// A listening socket for one caller (port 0 picks a free one); -1 on error.
[[nodiscard]] int ListenForCaller(const std::string& address, int port, std::string& error);
// Waits for the caller, closes the listening socket and offers the telnet options the door runs
// with. The sysop's frontends that the platform record names are served meanwhile; a hang-up
// signal or the sysop's Ctrl-Break ends the wait with an error.
[[nodiscard]] std::unique_ptr<BufferedLink> AcceptCaller(int listener, std::string& error);

// Connects to a host that bridges the caller there.
[[nodiscard]] std::unique_ptr<BufferedLink> ConnectTcp(const std::string& host, int port,
                                                       Framing framing, std::string& error);

// The first two lines of a DOOR32.SYS drop file: the link kind and the descriptor (-1 for kind 0).
struct Door32Drop {
    int Kind = 0;
    int Descriptor = -1;
};

// Reads the drop file's text; nothing, and a one-line error naming dropFile, when it is bad.
[[nodiscard]] std::optional<Door32Drop>
ReadDoor32Text(std::string_view text, const std::string& dropFile, std::string& error);

// The descriptor a DOOR32.SYS drop file names: kind 0 is a local session (no driver answers),
// 1 a serial line, 2 a telnet socket (raw when asked).
[[nodiscard]] std::unique_ptr<platform::LinkDriver> OpenDoor32Link(const std::string& dropFile,
                                                                   bool raw, std::string& error);

} // namespace posix
