// A sysop monitor attached to a door's socket, its screen drawn on an emulated terminal.
#pragma once

#include "platform/posix/UnixSocket.h"
#include "tests/e2e/TtyTmux.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <string_view>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {

// A client of the sysop socket at path: a connected descriptor, or -1.
inline int Connect(const std::string& path) {
    sockaddr_un address{};
    std::string error;
    return posix::SysopSocketAddress(path, address, error) ? posix::ConnectTo(address) : -1;
}

// One attached monitor, its bytes drawn on an emulated terminal.
class MonitorConnection {
public:
    explicit MonitorConnection(int descriptor) : fd(descriptor) {}
    ~MonitorConnection() {
        if (fd >= 0) {
            close(fd);
        }
    }
    MonitorConnection(const MonitorConnection&) = delete;
    MonitorConnection& operator=(const MonitorConnection&) = delete;

    // Reads what arrives until the row shows the text; false after the limit or at the end.
    bool WaitForRow(int row, const std::string& text) {
        return e2e::WaitUntil([&] {
            Read(20);
            return Terminal.Row(row) == text;
        });
    }
    // The same for a row that begins with the text.
    bool WaitForRowStart(int row, const std::string& text) {
        return e2e::WaitUntil([&] {
            Read(20);
            return Terminal.Row(row).rfind(text, 0) == 0;
        });
    }
    // Reads for up to ms; false at the end of the connection.
    bool Read(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        Terminal.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        return true;
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int fd;
    support::VirtualTerminal Terminal;
};

} // namespace e2e
