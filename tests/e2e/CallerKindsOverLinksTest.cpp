// What an ANSI, an AVATAR and a text-only caller receive for the door's output operations, byte
// for byte, at the far end of every kind of link a host can hand over.
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/posix/Links.h"
#include "tests/support/Spawn.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using door::Session;

// One caller's session flags and the bytes Script() must produce for it, written as they are
// before any telnet doubling of byte 255.
struct CallerKind {
    const char* Name;
    std::uint8_t Ansi;
    std::uint8_t Avatar;
    std::uint8_t TextOnly;
    std::string Expected;
};

// From foreground 7 on background 0: a bright colour, a background, text with byte 255, the same
// colour again (free), a clear to the end of the line, a move, a line, a dim colour, a clear.
void Script() {
    // The order matters to the expected bytes: each step builds on the colours the one before
    // left. MoveCursor takes the column first, so (5, 12) becomes row 12, column 5 in the ANSI
    // text "12;5H".
    door::SetForeground(12);
    door::SetBackground(1);
    door::SendString("Hi \xff!");
    door::SetForeground(12);
    door::ClearToEndOfLine();
    door::MoveCursor(5, 12);
    door::SendLine("end");
    door::SetForeground(7);
    door::ClearScreen();
}

const std::vector<CallerKind>& Kinds() {
    // In the AVATAR bytes a colour is one attribute, background * 16 + foreground: 12 on 0 is
    // \x0c, 12 on 1 is \x1c, and the closing 7 on 1 is \x17. The second SetForeground(12) adds
    // nothing in either kind. The literal is split before "end" because the e would otherwise be
    // read as another hex digit of \x05. The text-only caller gets just the text and line ends,
    // with no colour, move or clear.
    static const std::vector<CallerKind> kinds = {
        {"ANSI", 1, 0, 0,
         "\x1b[1;31m\x1b[31;44mHi \xff!\x1b[K\x1b[12;5Hend\r\n\x1b[0;37m\x1b[2J\x1b[H"},
        {"AVATAR", 0, 1, 0,
         "\x16\x01\x0c\x16\x01\x1cHi \xff!\x16\x07\x16\x08\x0c\x05"
         "end\r\n\x16\x01\x17\x0c"},
        {"text-only", 0, 0, 1, "Hi \xff!end\r\n"},
    };
    return kinds;
}

// The door's end of a link and the caller's end of it.
struct Connection {
    std::unique_ptr<platform::LinkDriver> Link;
    int Caller = -1;
    // Descriptors the test itself closes in TearDown, after the link is gone; a failed open may
    // leave -1 here.
    std::vector<int> Close;
};

struct Driver {
    const char* Name;
    bool DoublesIac; // telnet framing
    // Opens a fresh connection; an empty Link means failure, with the string saying why.
    std::function<Connection(std::string&)> Open;
};

// GoogleTest finds this by argument-dependent lookup and prints the driver's name for a parameter
// instead of its raw bytes.
void PrintTo(const Driver& d, std::ostream* os) {
    *os << d.Name;
}

Connection SocketPair(posix::Framing framing, std::string& error) {
    Connection c;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = "socketpair";
        return c;
    }
    c.Link = posix::OpenDescriptorLink(pair[0], framing, error);
    c.Caller = pair[1];
    c.Close = {pair[0], pair[1]};
    return c;
}

Connection Stdio(std::string& error) {
    Connection c;
    std::string name;
    c.Caller = support::OpenPseudoTerminal(name);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // The one descriptor is then handed over for both of the link's terminal arguments.
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    c.Close = {terminal, c.Caller};
    c.Link = posix::OpenTerminalLink(terminal, terminal, error);
    return c;
}

Connection Serial(std::string& error) {
    Connection c;
    std::string name;
    c.Caller = support::OpenPseudoTerminal(name);
    // Only the caller's end is listed: the link is given the device's name and no descriptor of
    // the test's.
    c.Close = {c.Caller};
    c.Link = posix::OpenSerialLink(name, error);
    return c;
}

Connection Tcp(std::string& error) {
    Connection c;
    // Port 0 lets the kernel choose a free port, which getsockname then reads back, so parallel
    // runs don't collide.
    const int listener = posix::ListenForCaller("127.0.0.1", 0, error);
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    void* raw = &address;
    getsockname(listener, static_cast<sockaddr*>(raw), &size);
    const int port = ntohs(static_cast<sockaddr_in*>(raw)->sin_port);
    // Connecting before accepting works on a single thread because the kernel completes the
    // connection into the listener's queue; accept4 then picks it up.
    c.Link = posix::ConnectTcp("127.0.0.1", port, posix::Framing::Raw, error);
    c.Caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    c.Close = {c.Caller};
    return c;
}

// Exactly count bytes from the caller's end, or what came within two seconds.
std::string ReadCaller(int fd, std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A quiet 100 ms or an interrupted poll is no failure; the deadline alone ends the
        // waiting.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        // Capping the read at what is still due leaves surplus bytes in the descriptor, where the
        // test's last poll can find them.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Telnet sends a data byte 255 twice, as a single one starts a command: "Hi \xff!" becomes "Hi
// \xff\xff!".
std::string DoubledIac(const std::string& bytes) {
    std::string out;
    for (const char b : bytes) {
        out += b;
        if (b == '\xff') {
            out += b;
        }
    }
    return out;
}

class CallerKindsOverLinks : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override { support::ResetEverything(); }
    void TearDown() override {
        connection.Link.reset(); // the terminal's mode goes back before it closes
        for (const int fd : connection.Close) {
            if (fd >= 0) {
                close(fd);
            }
        }
        support::ResetEverything();
    }
    Connection connection;
    platform::VirtualClock clock;
};

TEST_P(CallerKindsOverLinks, EachCallerGetsItsOwnBytesAndNothingElse) {
    std::string error;
    connection = GetParam().Open(error);
    ASSERT_TRUE(connection.Link) << error;
    ASSERT_GE(connection.Caller, 0);
    platform::Host.Time = &clock;
    platform::Host.Link = connection.Link.get();
    ASSERT_TRUE(connection.Link->Init());
    for (const CallerKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        // All three kinds share one open link, so console, renderer and session are set anew for
        // each. Without that, the colours left by the last kind would change which bytes Script()
        // sends.
        console::InitConsole();
        console::InitRenderer();
        Session.RemoteActive = 1;
        Session.Ansi = kind.Ansi;
        Session.Avatar = kind.Avatar;
        Session.TextOnly = kind.TextOnly;
        Session.Foreground = 7;
        Session.Background = 0;
        Script();
        // Output may still be buffered here, so it is flushed before the caller's end is read.
        platform::FlushOutputs();
        const std::string expected =
            GetParam().DoublesIac ? DoubledIac(kind.Expected) : kind.Expected;
        EXPECT_EQ(ReadCaller(connection.Caller, expected.size()), expected);
        // ReadCaller stops at the expected length, so an extra byte shows only here: poll must
        // time out after 20 ms with 0, while surplus data or a hang-up gives 1.
        pollfd more{connection.Caller, POLLIN, 0};
        EXPECT_EQ(poll(&more, 1, 20), 0) << "nothing after the expected bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CallerKindsOverLinks,
    ::testing::Values(Driver{"fd", false,
                             [](std::string& e) { return SocketPair(posix::Framing::Raw, e); }},
                      Driver{"telnet", true,
                             [](std::string& e) { return SocketPair(posix::Framing::Telnet, e); }},
                      Driver{"stdio", false, Stdio}, Driver{"serial", false, Serial},
                      Driver{"tcp", false, Tcp}),
    [](const ::testing::TestParamInfo<Driver>& p) { return std::string(p.param.Name); });

} // namespace
