// The caller's link over real descriptors (a pipe, a local socket, TCP, a pseudo-terminal): what
// a caller who stops reading lets the line hold, that no flush waits for such a caller, that the
// host gets its own setting back, and a line's end seen before what it holds.
#include "platform/posix/BufferedLink.h"

#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Kind { Pipe, LocalSocket, Tcp, Terminal };

std::string NameOf(const testing::TestParamInfo<Kind>& kind) {
    switch (kind.param) {
    case Kind::Pipe: return "Pipe";
    case Kind::LocalSocket: return "LocalSocket";
    case Kind::Tcp: return "Tcp";
    case Kind::Terminal: return "Terminal";
    }
    return "";
}

// The door's ends and the caller's of one line.
struct Line {
    int DoorIn = -1;
    int DoorOut = -1;
    int CallerIn = -1;  // where the caller's keys go
    int CallerOut = -1; // where the caller reads

    explicit Line(Kind kind) {
        switch (kind) {
        case Kind::Pipe: {
            int keys[2];
            int screen[2];
            if (pipe(keys) == 0 && pipe(screen) == 0) {
                DoorIn = keys[0];
                CallerIn = keys[1];
                DoorOut = screen[1];
                CallerOut = screen[0];
            }
            break;
        }
        case Kind::LocalSocket: {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
                DoorIn = DoorOut = pair[0];
                CallerIn = CallerOut = pair[1];
            }
            break;
        }
        case Kind::Tcp: {
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(listener, 1) == 0 &&
                getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                CallerIn = CallerOut = support::ConnectLoopback(ntohs(address.sin_port));
                DoorIn = DoorOut = accept(listener, nullptr, nullptr);
            }
            close(listener);
            break;
        }
        case Kind::Terminal: {
            int master = -1;
            int slave = -1;
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
                termios raw{};
                tcgetattr(slave, &raw);
                cfmakeraw(&raw);
                tcsetattr(slave, TCSANOW, &raw);
                DoorIn = DoorOut = slave;
                CallerIn = CallerOut = master;
            }
            break;
        }
        }
    }
    ~Line() {
        for (const int fd : {DoorIn, DoorOut, CallerIn, CallerOut}) {
            CloseOnce(fd);
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void CloseOnce(int fd) {
        if (fd >= 0 && fcntl(fd, F_GETFD) >= 0) {
            close(fd);
        }
    }
    [[nodiscard]] std::unique_ptr<posix::BufferedLink> Link() const {
        return std::make_unique<posix::BufferedLink>(DoorIn, DoorOut, posix::Framing::Raw, false);
    }
};

// The bytes the caller has waiting now, up to what it can take in one go.
std::string ReadWaiting(int fd) {
    std::string got;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) {
            return got;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// A screen of distinct bytes, so that a byte lost or sent twice shows.
std::vector<std::uint8_t> Screen(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

class CallerWhoStopsReading : public testing::TestWithParam<Kind> {};

// A megabyte handed to a caller who reads nothing: every flush returns at once (or the test
// would hang), the line holds no more than about 16 KB that the caller has not taken (on TCP:
// that the socket has not sent), the rest waits in the link with the line to be watched for room;
// once the caller reads, every byte arrives once and in order.
TEST_P(CallerWhoStopsReading, TheLineHoldsLittleAndNoFlushWaits) {
    const Line line(GetParam());
    ASSERT_GE(line.DoorOut, 0);
    auto link = line.Link();
    const std::vector<std::uint8_t> screen = Screen(1 << 20);
    for (std::size_t at = 0; at < screen.size(); at += 4096) {
        link->Transmit(std::span(screen).subspan(at, 4096));
        link->Flush();
    }
    const std::size_t taken = screen.size() - link->Unsent();
    if (GetParam() == Kind::Tcp) {
        // What is in flight is the caller's own window, not the door's to hold back.
        int notSent = 0;
        ASSERT_EQ(ioctl(line.DoorOut, SIOCOUTQNSD, &notSent), 0);
        EXPECT_LE(notSent, 17 * 1024) << "bytes the socket holds that it has not sent";
    } else {
        EXPECT_LE(taken, 20U * 1024) << "bytes the line holds for the caller";
    }
    EXPECT_GT(taken, 0U);
    EXPECT_EQ(link->RoomDescriptor(), line.DoorOut) << "a wait watches for the line's room";
    EXPECT_TRUE(link->Status().Carrier);

    std::string got;
    for (int round = 0; round < 100000 && got.size() < screen.size(); ++round) {
        pollfd p{line.CallerOut, POLLIN, 0};
        (void)poll(&p, 1, 100);
        got += ReadWaiting(line.CallerOut);
        link->Flush();
    }
    EXPECT_EQ(link->Unsent(), 0U);
    EXPECT_EQ(link->RoomDescriptor(), -1);
    ASSERT_EQ(got.size(), screen.size());
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), got.begin()));
}

class HostDescriptor : public testing::TestWithParam<Kind> {};

// The limit is the door's while it runs: the host's descriptor goes on as the host had it.
TEST_P(HostDescriptor, GetsItsOwnSettingBack) {
    const Line line(GetParam());
    ASSERT_GE(line.DoorOut, 0);
    const auto setting = [&] {
        int value = -1;
        socklen_t size = sizeof value;
        switch (GetParam()) {
        case Kind::Pipe: return fcntl(line.DoorOut, F_GETPIPE_SZ);
        case Kind::LocalSocket:
            getsockopt(line.DoorOut, SOL_SOCKET, SO_SNDBUF, &value, &size);
            return value;
        case Kind::Tcp:
            getsockopt(line.DoorOut, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, &size);
            return value;
        case Kind::Terminal: break;
        }
        return value;
    };
    const int before = setting();
    {
        const auto link = line.Link();
        EXPECT_NE(setting(), before) << "the door's own limit while it runs";
    }
    EXPECT_EQ(setting(), before);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerWhoStopsReading,
                         testing::Values(Kind::Pipe, Kind::LocalSocket, Kind::Tcp, Kind::Terminal),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Lines, HostDescriptor,
                         testing::Values(Kind::Pipe, Kind::LocalSocket, Kind::Tcp), NameOf);

class LineThatEnds : public testing::TestWithParam<Kind> {};

// A caller who sent a lot and then closed the line: on a socket the end is seen before what the
// socket still holds; what was piped in is all delivered before the end counts.
TEST_P(LineThatEnds, OnASocketTheEndComesFirst) {
    Line line(GetParam());
    ASSERT_GE(line.CallerIn, 0);
    const std::vector<std::uint8_t> keys(32 * 1024, 'z');
    ASSERT_EQ(write(line.CallerIn, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    if (GetParam() == Kind::Pipe) {
        close(line.CallerIn);
    } else {
        shutdown(line.CallerIn, SHUT_WR);
    }
    auto link = line.Link();
    const platform::LineStatus status = link->Status();
    if (GetParam() == Kind::Pipe) {
        EXPECT_TRUE(status.Carrier);
        std::size_t received = 0;
        while (link->Status().Carrier) {
            while (link->DataReceived()) {
                (void)link->Receive();
                ++received;
            }
        }
        EXPECT_EQ(received, keys.size());
    } else {
        EXPECT_FALSE(status.Carrier) << "the end before 32 KB of keys";
        EXPECT_NE(link->LostReason().find("end of input"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineThatEnds,
                         testing::Values(Kind::Pipe, Kind::LocalSocket, Kind::Tcp), NameOf);

} // namespace
