#include "platform/posix/MonitorClient.h"

#include "platform/KeyDecoder.h"
#include "platform/Log.h"
#include "platform/MonitorProtocol.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/Host.h"
#include "platform/posix/Signals.h"
#include "platform/posix/UnixSocket.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace posix {
namespace {

// A lone Escape and the start of a key's sequence look alike until the rest arrives.
constexpr int SequenceWaitMs = 30;

// How a line of the door's own begins ("trevolan: busy: another monitor is attached").
constexpr std::string_view RefusalStart = "trevolan: ";

[[nodiscard]] int Connect(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (!SysopSocketAddress(path, address, error)) {
        return -1;
    }
    const int fd = ConnectTo(address);
    if (fd < 0) {
        error = "cannot attach to " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Only a door of our own user gets to draw on this terminal.
    if (!PeerIsOwnUser(fd)) {
        error = path + " belongs to another user; not attaching";
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int RunMonitor(const std::string& path) {
    std::string error;
    const int door = Connect(path, error);
    if (door < 0) {
        PrintError(error);
        return 1;
    }
    InstallSignalHandlers();
    InstallInterruptHandler();
    bool heardDoor = false;
    bool detached = false;
    std::string refusal; // the door's own line, when it turned the monitor away
    {
        RawTerminal raw(STDIN_FILENO);
        const std::string banner = "trevolan monitor on " + path + " (Ctrl-] detaches)\r\n";
        (void)WriteAll(STDOUT_FILENO, banner.data(), banner.size());
        platform::KeyDecoderState keys;
        bool keyboard = true;
        while (!HangupSignalled() && !detached) {
            std::array<pollfd, 4> fds = {
                pollfd{door, POLLIN, 0}, pollfd{keyboard ? STDIN_FILENO : -1, POLLIN, 0},
                pollfd{HangupDescriptor(), POLLIN, 0}, pollfd{InterruptDescriptor(), POLLIN, 0}};
            const bool pendingKey = platform::KeyDecoderPending(keys);
            const int ready = poll(fds.data(), fds.size(), pendingKey ? SequenceWaitMs : -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            platform::MonitorKeyEncoder typed;
            if (ready == 0 && pendingKey) {
                platform::FlushKeyDecoder(keys, typed);
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                std::array<char, 4096> buffer{};
                const ssize_t n = read(door, buffer.data(), buffer.size());
                if (n <= 0) {
                    break; // the door ended or closed the connection
                }
                // A screen begins with an escape sequence; a refusal is a line of text.
                const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
                if (!heardDoor && got.starts_with(RefusalStart)) {
                    refusal = got.substr(0, got.find('\n'));
                    break;
                }
                heardDoor = true;
                if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) {
                    break;
                }
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                std::array<std::uint8_t, 256> bytes{};
                const ssize_t n = read(STDIN_FILENO, bytes.data(), bytes.size());
                if (n > 0) {
                    platform::DecodeKeyBytes(
                        keys, std::span(bytes.data(), static_cast<std::size_t>(n)), typed);
                } else {
                    keyboard = false; // no more keys; go on showing the door
                }
            }
            if (!typed.Bytes.empty() && !WriteAll(door, typed.Bytes.data(), typed.Bytes.size())) {
                break;
            }
            detached = typed.Detach || TakeInterrupt();
        }
        // The door's colours, scroll region and hidden cursor undone: a detach may cut a frame
        // in two.
        const std::string bye =
            std::string("\x1b[0m\x1b[r\x1b[?25h\x1b[999;1H\r\ntrevolan monitor: ") +
            (detached          ? "detached"
             : refusal.empty() ? "the door has ended"
                               : "the door refused the monitor") +
            "\r\n";
        (void)WriteAll(STDOUT_FILENO, bye.data(), bye.size());
    }
    close(door);
    if (!refusal.empty()) {
        // The door's own line, shown so that no byte of it can act on this terminal.
        const std::string line = platform::EscapeOutsideText(refusal) + "\n";
        (void)WriteAll(STDERR_FILENO, line.data(), line.size());
        return 1;
    }
    return 0;
}

} // namespace posix
