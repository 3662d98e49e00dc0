// The sysop chat for real: the probe opens it on the sysop's Alt-C from a monitor attached to
// its socket, with a caller on a real link.
#include "platform/posix/Links.h"
#include "tests/e2e/Monitor.h"
#include "tests/e2e/TtyTmux.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Connect;
using e2e::MonitorConnection;

class SysopChatTest : public testing::Test {
protected:
    void SetUp() override {
        // No ESC glyph on it: the repaint after the chat would send one on as a sequence.
        bbs.WriteText("screen.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\n\x01\r\n");
        socketPath = bbs.PathOf("sysop.sock");
    }
    std::unique_ptr<e2e::Child> StartProbe(const std::vector<std::string>& extra) {
        std::vector<std::string> args{TREVOLAN_PROBE_BINARY, "--local=none",
                                      "--sysop-socket=" + socketPath,
                                      "--log=" + bbs.PathOf("probe.log"), "-chat"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(bbs.PathOf("screen.txt"));
        auto child =
            std::make_unique<e2e::Child>(args, bbs.PathOf("probe.out"), bbs.PathOf("probe.err"));
        EXPECT_TRUE(child->Started());
        return child;
    }
    int Attach() {
        int fd = -1;
        EXPECT_TRUE(e2e::WaitUntil([&] { return (fd = Connect(socketPath)) >= 0; }));
        return fd;
    }

    support::TempBbs bbs;
    std::string socketPath;
};

// The caller's end of a tcp: link: the test listens, the probe connects, and what the caller
// receives is kept as it came, in code page 437.
class CallerLine {
public:
    CallerLine() {
        std::string error;
        listener = posix::ListenForCaller("127.0.0.1", 0, error);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        Link = "--link=tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~CallerLine() {
        for (const int fd : {listener, line}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    bool Accept() {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            return false;
        }
        line = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return line >= 0;
    }
    // Reads until the bytes have come the given number of times in all.
    bool WaitFor(const std::string& bytes, int times = 1) {
        return e2e::WaitUntil([&] {
            Received += support::ReadAvailable(line);
            int found = 0;
            for (auto at = Received.find(bytes); at != std::string::npos;
                 at = Received.find(bytes, at + 1)) {
                ++found;
            }
            return found >= times;
        });
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string Link;
    std::string Received;

private:
    int listener = -1;
    int line = -1;
};

// The sysop at the monitor presses Alt-C; sysop and ANSI caller type in their panes; Esc gives
// both their screens back. A second chat ends by itself when the monitor leaves, as only the
// sysop could end it.
TEST_F(SysopChatTest, TheSysopChatsWithAnAnsiCallerFromTheMonitor) {
    CallerLine caller;
    auto probe = StartProbe({caller.Link});
    ASSERT_TRUE(caller.Accept());
    std::vector<std::string> before;
    {
        MonitorConnection monitor(Attach());
        ASSERT_TRUE(monitor.WaitForRow(4, "keys:"));
        for (int r = 1; r <= 4; ++r) {
            before.push_back(monitor.Terminal.Row(r));
        }
        monitor.Send(std::string("\0\x2e", 2));
        ASSERT_TRUE(monitor.WaitForRow(1, " ■ SYSOP")) << monitor.Terminal.Row(1);
        EXPECT_EQ(monitor.Terminal.Row(12), " ■ USER");
        EXPECT_EQ(monitor.Terminal.AttributeAt(1, 23), "1E");
        ASSERT_TRUE(caller.WaitFor("\x1b[2J\x1b[37m\x1b[37;44m\x1b[K \xFE SYSOP"));

        caller.Send("hello");
        ASSERT_TRUE(monitor.WaitForRow(13, "hello")) << monitor.Terminal.Row(13);
        EXPECT_EQ(monitor.Terminal.AttributeAt(1, 13), "03");
        monitor.Send("hi");
        ASSERT_TRUE(caller.WaitFor("\x1b[1;33m\x1b[2;1Hhi"));
        ASSERT_TRUE(monitor.WaitForRow(2, "hi"));

        monitor.Send("\x1b");
        ASSERT_TRUE(monitor.WaitForRow(4, "keys:chatted:")) << monitor.Terminal.Row(4);
        for (int r = 1; r <= 3; ++r) {
            EXPECT_EQ(monitor.Terminal.Row(r), before[static_cast<std::size_t>(r - 1)]);
        }
        EXPECT_EQ(monitor.Terminal.Row(13), "");
        ASSERT_TRUE(caller.WaitFor("BLOCKS \xdb\xb0\xb1\xb2 END")) << "repainted for the caller";

        monitor.Send(std::string("\0\x2e", 2));
        ASSERT_TRUE(monitor.WaitForRow(1, " ■ SYSOP"));
        caller.Send("still there?");
        ASSERT_TRUE(monitor.WaitForRow(13, "still there?"));
    }
    ASSERT_TRUE(caller.WaitFor("BLOCKS \xdb\xb0\xb1\xb2 END", 2))
        << "the chat ended when the monitor left";
    MonitorConnection again(Attach());
    ASSERT_TRUE(again.WaitForRow(4, "keys:chatted:chatted:")) << again.Terminal.Row(4);
    EXPECT_EQ(again.Terminal.Row(2), "BLOCKS █░▒▓ END");
    again.Send("q");
    EXPECT_EQ(probe->Wait(), 0);
}

// A caller without ANSI gets the line chat: the greeting with the caller's name, then one
// shared line for both.
TEST_F(SysopChatTest, TheSysopChatsWithAPlainTextCallerOnOneLine) {
    CallerLine caller;
    auto probe = StartProbe({caller.Link, "-text"});
    ASSERT_TRUE(caller.Accept());
    MonitorConnection monitor(Attach());
    ASSERT_TRUE(monitor.WaitForRow(4, "keys:"));
    monitor.Send(std::string("\0\x2e", 2));
    ASSERT_TRUE(caller.WaitFor("\r\n\nYeAH, Ann Caller HeRE iS YoUR SySoP!\r\n"));
    ASSERT_TRUE(monitor.WaitForRow(6, "YeAH, Ann Caller HeRE iS YoUR SySoP!"))
        << monitor.Terminal.Row(6);
    caller.Send("hi sysop");
    monitor.Send("\b\b\b\b\bSYSOP\r");
    ASSERT_TRUE(caller.WaitFor("hi sysop\b \b\b \b\b \b\b \b\b \bSYSOP\r\n"));
    ASSERT_TRUE(monitor.WaitForRow(7, "hi SYSOP"));
    // The screen from before comes back as text lines, the only repaint such a caller can take.
    monitor.Send("\x1b");
    ASSERT_TRUE(caller.WaitFor("BLOCKS \xdb\xb0\xb1\xb2 END"));
    monitor.Send("q");
    EXPECT_EQ(probe->Wait(), 0);
}

} // namespace
