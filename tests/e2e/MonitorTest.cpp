// The sysop monitor socket for real: the probe listens, the test and `trevolan --monitor` attach.
#include "tests/e2e/Monitor.h"
#include "platform/posix/UnixSocket.h"
#include "tests/e2e/TtyTmux.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

using e2e::Connect;
using e2e::MonitorConnection;
using e2e::Quote;

class MonitorTest : public testing::Test {
protected:
    void SetUp() override {
        bbs.WriteText("screen.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\n\x1b[2J\x01\r\n");
        socketPath = bbs.PathOf("sysop.sock");
    }
    std::unique_ptr<e2e::Child> StartProbe(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{TREVOLAN_PROBE_BINARY, "--local=none",
                                      "--sysop-socket=" + socketPath,
                                      "--log=" + bbs.PathOf("probe.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(bbs.PathOf("screen.txt"));
        auto child =
            std::make_unique<e2e::Child>(args, bbs.PathOf("probe.out"), bbs.PathOf("probe.err"));
        EXPECT_TRUE(child->Started());
        return child;
    }
    // The test plays the door: a socket listening at socketPath, or -1.
    [[nodiscard]] int ListenAsTheDoor() const {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        std::string error;
        if (!posix::SysopSocketAddress(socketPath, address, error) ||
            bind(listener, posix::AsSockaddr(address), sizeof address) != 0 ||
            listen(listener, 1) != 0) {
            close(listener);
            return -1;
        }
        return listener;
    }
    int Attach() {
        int fd = -1;
        EXPECT_TRUE(e2e::WaitUntil([&] { return (fd = Connect(socketPath)) >= 0; }));
        return fd;
    }

    support::TempBbs bbs;
    std::string socketPath;
};

TEST_F(MonitorTest, RepaintsOnAttachTakesKeysInOrderAndRefusesASecondMonitor) {
    auto probe = StartProbe();
    MonitorConnection first(Attach());
    ASSERT_TRUE(first.WaitForRow(2, "BLOCKS █░▒▓ END")) << first.Terminal.Row(2);
    EXPECT_EQ(first.Terminal.Row(1).rfind("probe pid ", 0), 0U);
    EXPECT_EQ(first.Terminal.Row(3), "←[2J☺");
    EXPECT_EQ(first.Terminal.AttributeAt(1, 4), "1E");
    EXPECT_EQ(first.Terminal.Row(4), "keys:");

    struct stat st {};
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    // A key, Alt-X, Up and a key above 127, as the PC keyboard buffers them.
    first.Send(std::string("a\0\x2d\0\x48\x81", 6));
    ASSERT_TRUE(first.WaitForRow(4, "keys: 97 0 45 0 72 129")) << first.Terminal.Row(4);

    {
        MonitorConnection second(Attach());
        EXPECT_TRUE(e2e::WaitUntil([&] { return !second.Read(20); }))
            << "a second monitor is closed at once";
        EXPECT_EQ(second.Terminal.Row(1), "trevolan: busy: another monitor is attached");
        EXPECT_EQ(second.Terminal.Row(2), "") << "and is shown nothing else";
    }
    first.Send("z");
    ASSERT_TRUE(first.WaitForRow(4, "keys: 97 0 45 0 72 129 122")) << "the first one goes on";

    first.Send("q");
    EXPECT_EQ(probe->Wait(), 0);
    EXPECT_FALSE(bbs.Exists("sysop.sock")) << "the socket is removed at the end";
    const std::string log = e2e::ReadFile(bbs.PathOf("probe.log"));
    EXPECT_NE(log.find("sysop monitor attached"), std::string::npos) << log;
    EXPECT_NE(log.find("second sysop monitor refused"), std::string::npos) << log;
}

TEST_F(MonitorTest, AMonitorThatLeavesCanBeFollowedByAnother) {
    auto probe = StartProbe();
    {
        MonitorConnection first(Attach());
        ASSERT_TRUE(first.WaitForRow(2, "BLOCKS █░▒▓ END"));
        first.Send("x");
        ASSERT_TRUE(first.WaitForRow(4, "keys: 120"));
    }
    MonitorConnection next(Attach());
    ASSERT_TRUE(next.WaitForRow(4, "keys: 120")) << "a full repaint for the new one";
    next.Send(std::string("\0\0", 2)); // Ctrl-Break
    EXPECT_EQ(probe->Wait(), 255);
    EXPECT_FALSE(bbs.Exists("sysop.sock"));
}

TEST_F(MonitorTest, AFileInTheWayIsABadSettingAndStays) {
    bbs.WriteText("sysop.sock", "precious");
    auto probe = StartProbe();
    EXPECT_EQ(probe->Wait(), 1);
    const std::string err = e2e::ReadFile(bbs.PathOf("probe.err"));
    EXPECT_EQ(err, "probe: sysop socket " + socketPath + " exists and is not a socket\n");
    EXPECT_EQ(e2e::ReadFile(socketPath), "precious");
}

TEST_F(MonitorTest, AStaleSocketIsReplacedALiveOneIsNot) {
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        std::string error;
        ASSERT_TRUE(posix::SysopSocketAddress(socketPath, address, error)) << error;
        ASSERT_EQ(bind(stale, posix::AsSockaddr(address), sizeof address), 0);
        close(stale); // the file stays, nobody listens: what a killed door leaves
    }
    auto probe = StartProbe();
    MonitorConnection monitor(Attach());
    ASSERT_TRUE(monitor.WaitForRow(2, "BLOCKS █░▒▓ END"));

    e2e::Child second({TREVOLAN_PROBE_BINARY, "--local=none", "--sysop-socket=" + socketPath},
                      bbs.PathOf("second.out"), bbs.PathOf("second.err"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("second.err")),
              "probe: sysop socket " + socketPath + " is in use by another door\n");
    monitor.Send("q");
    EXPECT_EQ(probe->Wait(), 0);
}

// `trevolan --monitor` at a terminal: what the door shows, keys typed there, detach, a
// terminal in its old mode afterwards.
TEST_F(MonitorTest, TheMonitorClientAtATerminal) {
    auto probe = StartProbe();
    ASSERT_TRUE(e2e::WaitUntil([&] { return bbs.Exists("sysop.sock"); }));
    e2e::Tmux tmux("cd " + Quote(bbs.Dir()) + " && stty -a > before.txt; " + TREVOLAN_BINARY +
                   " --monitor=" + Quote(socketPath) +
                   "; echo EXIT=$?; stty -a > after.tmp; mv after.tmp after.txt; exec sleep 600");
    ASSERT_TRUE(tmux.WaitFor("BLOCKS █░▒▓ END")) << tmux.Capture();
    tmux.SendKeys({"M-x", "F1", "a"});
    ASSERT_TRUE(tmux.WaitFor("keys: 0 45 0 59 97")) << tmux.Capture();

    // Meanwhile another monitor is turned away.
    e2e::Child other({TREVOLAN_BINARY, "--monitor=" + socketPath}, bbs.PathOf("other.out"),
                     bbs.PathOf("other.err"));
    EXPECT_EQ(other.Wait(), 1);
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("other.err")),
              "trevolan: busy: another monitor is attached\n");
    EXPECT_NE(e2e::ReadFile(bbs.PathOf("other.out")).find("the door refused the monitor"),
              std::string::npos);

    // The detach key, as the help names it.
    EXPECT_NE(e2e::Output({TREVOLAN_BINARY, "--help"}).find("(Ctrl-] detaches)"),
              std::string::npos);
    tmux.SendKeys({"C-]"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("trevolan monitor: detached"), std::string::npos);
    ASSERT_TRUE(e2e::WaitUntil([&] { return bbs.Exists("after.txt"); }));
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("after.txt")), e2e::ReadFile(bbs.PathOf("before.txt")));
    EXPECT_FALSE(probe->Exited()) << "the door goes on without its monitor";

    MonitorConnection again(Attach());
    again.Send("q");
    EXPECT_EQ(probe->Wait(), 0);
}

// The local terminal and a monitor at once: each shows what the other typed.
TEST_F(MonitorTest, TerminalAndMonitorTogether) {
    e2e::Tmux tmux("cd " + Quote(bbs.Dir()) + " && " + TREVOLAN_PROBE_BINARY +
                   " --local=tty --sysop-socket=" + Quote(socketPath) +
                   " screen.txt; echo EXIT=$?; exec sleep 600");
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    MonitorConnection monitor(Attach());
    ASSERT_TRUE(monitor.WaitForRow(2, "BLOCKS █░▒▓ END"));
    monitor.Send(std::string("a\0\x2d", 3));
    ASSERT_TRUE(tmux.WaitFor("keys: 97 0 45")) << tmux.Capture();
    tmux.SendKeys({"c", "Down"});
    ASSERT_TRUE(monitor.WaitForRow(4, "keys: 97 0 45 99 0 80")) << monitor.Terminal.Row(4);
    monitor.Send("q");
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    EXPECT_FALSE(bbs.Exists("sysop.sock"));
}

// The monitor client interrupted while a frame was cut short (the cursor hidden for its rows):
// its terminal comes back in its old mode with the cursor shown.
TEST_F(MonitorTest, AnInterruptedMonitorGivesItsTerminalBack) {
    // The test plays the door.
    const int listener = ListenAsTheDoor();
    ASSERT_GE(listener, 0);
    e2e::Tmux tmux("cd " + Quote(bbs.Dir()) + " && stty -a > before.txt; " + TREVOLAN_BINARY +
                   " --monitor=" + Quote(socketPath) +
                   "; echo EXIT=$?; stty -a > after.tmp; mv after.tmp after.txt; exec sleep 600");
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    MonitorConnection monitor(accept(listener, nullptr, nullptr));
    close(listener);
    ucred peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(getsockopt(monitor.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    monitor.Send("\x1b[2J\x1b[HHALF A FRAME\x1b[?25l");
    ASSERT_TRUE(tmux.WaitFor("HALF A FRAME")) << tmux.Capture();
    ASSERT_TRUE(e2e::WaitUntil([&] { return tmux.Format("#{cursor_flag}") == "0"; }));

    ASSERT_EQ(kill(peer.pid, SIGINT), 0);
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("trevolan monitor: detached"), std::string::npos)
        << tmux.Capture();
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    ASSERT_TRUE(e2e::WaitUntil([&] { return bbs.Exists("after.txt"); }));
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("after.txt")), e2e::ReadFile(bbs.PathOf("before.txt")));
}

// The door itself, in the node directory: its sleeps (a tone, a retrace delay) serve the monitor.
class DoorWatched : public MonitorTest {
protected:
    std::unique_ptr<e2e::Child> StartDoor(const std::string& options,
                                          const char* binary = TREVOLAN_BINARY) {
        auto child = std::make_unique<e2e::Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) +
                                         " exec " + binary + " --local=none " +
                                         "--sysop-socket=" + Quote(socketPath) + " " + options},
            bbs.PathOf("door.out"), bbs.PathOf("door.err"));
        EXPECT_TRUE(child->Started());
        return child;
    }
};

TEST_F(DoorWatched, AMonitorIsServedWhileTheDoorSleepsAndAnInterruptEndsItAfterwards) {
    bbs.Write("CONFIG.RA", {});
    // No EXITINFO.BBS: its message, then a tone of 20 units, 3 seconds long here.
    auto door =
        StartDoor("--link=none --delay-unit=150 --screen-dump=" + Quote(bbs.PathOf("screen.dump")));
    MonitorConnection monitor(Attach());
    ASSERT_TRUE(monitor.WaitForRow(1, "! EXITINFO.BBS NOT FOUND")) << monitor.Terminal.Row(1);
    EXPECT_FALSE(door->Exited()) << "shown during the tone, not after the run";
    // Watched, the sleep still costs next to no processor time.
    const long before = support::CpuTicks(door->Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long after = support::CpuTicks(door->Pid());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 8) << "ticks used while asleep";
    {
        MonitorConnection second(Attach());
        EXPECT_TRUE(e2e::WaitUntil([&] { return !second.Read(20); }));
        EXPECT_EQ(second.Terminal.Row(1), "trevolan: busy: another monitor is attached");
    }
    // The interrupt is Ctrl-Break: at the next console write, once the tone has run its length.
    ASSERT_EQ(kill(door->Pid(), SIGINT), 0);
    EXPECT_EQ(door->Wait(), 255);
    const std::string dump = e2e::ReadFile(bbs.PathOf("screen.dump"));
    EXPECT_NE(dump.find("\n! EXITINFO.BBS NOT FOUND"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n^C "), std::string::npos) << dump;
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("door.err")), "");
}

// A listen: node, watched from before its caller calls.
class NodeWatched : public DoorWatched {
protected:
    void SetUp() override {
        DoorWatched::SetUp();
        bbs.StandardNode();
        port = support::FreePort();
    }
    std::unique_ptr<e2e::Child> StartNode(const char* binary = TREVOLAN_BINARY) {
        auto node = StartDoor("--link=listen:" + std::to_string(port) + " --log=door.log", binary);
        EXPECT_TRUE(e2e::WaitUntil([&] {
            return e2e::ReadFile(bbs.PathOf("door.err")).find("waiting for a caller") !=
                   std::string::npos;
        }));
        return node;
    }
    [[nodiscard]] bool Logged(const std::string& text) const {
        return e2e::WaitUntil(
            [&] { return e2e::ReadFile(bbs.PathOf("door.log")).find(text) != std::string::npos; });
    }
    // A telnet caller: connected to the node, or -1.
    [[nodiscard]] int Call() const { return support::ConnectLoopback(port); }
    // What the caller has received once it holds text, or all it got by the time limit.
    static std::string ReadUntil(int fd, const std::string& text) {
        std::string got;
        e2e::WaitUntil([&] {
            got += support::ReadAvailable(fd, 20);
            return got.find(text) != std::string::npos;
        });
        return got;
    }

    int port = 0;
};

TEST_F(NodeWatched, AMonitorAttachedBeforeTheCallerIsServedAndTheRunGoesOnWhenTheCallerCalls) {
    auto node = StartNode();
    MonitorConnection monitor(Attach());
    const std::string waiting =
        "trevolan: waiting for a caller on 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(monitor.WaitForRow(1, waiting)) << monitor.Terminal.Row(1);
    // Watched, the node still sleeps in the kernel until something happens.
    const long before = support::VoluntarySwitches(node->Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const long after = support::VoluntarySwitches(node->Pid());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 1) << "wake-ups while nobody called";
    {
        MonitorConnection second(Attach());
        EXPECT_TRUE(e2e::WaitUntil([&] { return !second.Read(20); }));
        EXPECT_EQ(second.Terminal.Row(1), "trevolan: busy: another monitor is attached");
    }

    const int caller = Call();
    ASSERT_GE(caller, 0);
    // No control file here: the door's start-up stops at the main menu, as without a listen:.
    ASSERT_TRUE(
        monitor.WaitForRow(1, "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!"))
        << monitor.Terminal.Row(1);
    EXPECT_EQ(node->Wait(), 1);
    EXPECT_EQ(support::ReadAvailable(caller, 100).rfind("\xff\xfb\x01", 0), 0U)
        << "the caller was greeted with the telnet options";
    close(caller);
    EXPECT_TRUE(Logged("start: caller Joe Caller, link listen:" + std::to_string(port)));
}

// The keys typed while the node waited are the door's once it runs: the probe echoes them to
// the caller. The monitor has left before the caller calls, so only the wait can have read them.
TEST_F(NodeWatched, KeysTypedWhileTheNodeWaitsReachTheDoor) {
    auto node = StartNode(TREVOLAN_HOTKEY_PROBE_BINARY);
    {
        MonitorConnection monitor(Attach());
        ASSERT_TRUE(Logged("sysop monitor attached"));
        monitor.Send("x");
    }
    // Its going is noticed by the wait, which reads the key before the end of the connection.
    ASSERT_TRUE(e2e::WaitUntil([&] {
        const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
        return log.find("sysop monitor detached") != std::string::npos ||
               log.find("sysop monitor connection lost") != std::string::npos;
    }));
    const int caller = Call();
    ASSERT_GE(caller, 0);
    const std::string got = ReadUntil(caller, "ready\r\n 120");
    EXPECT_NE(got.find("ready\r\n 120"), std::string::npos) << Quote(got);
    ASSERT_EQ(write(caller, "q", 1), 1);
    EXPECT_EQ(node->Wait(), 0);
    close(caller);
}

// Ctrl-Break, at the monitor or as an interrupt signal, ends the wait at once; a hang-up signal
// ends it as a lost carrier.
TEST_F(NodeWatched, CtrlBreakOrAHangUpSignalEndsTheWait) {
    struct Case {
        const char* Name;
        int Signal; // 0: Ctrl-Break typed at the monitor
        int Code;
        const char* Why;
    } cases[] = {{"Ctrl-Break at the monitor", 0, 255, "Ctrl-Break while waiting for a caller"},
                 {"SIGINT", SIGINT, 255, "Ctrl-Break while waiting for a caller"},
                 {"SIGTERM", SIGTERM, 6, "hang-up signal while waiting for a caller"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto node = StartNode();
        MonitorConnection monitor(Attach());
        ASSERT_TRUE(monitor.WaitForRowStart(1, "trevolan: waiting for a caller"));
        if (c.Signal == 0) {
            monitor.Send(std::string("\0\0", 2));
        } else {
            ASSERT_EQ(kill(node->Pid(), c.Signal), 0);
        }
        EXPECT_EQ(node->Wait(), c.Code);
        EXPECT_NE(e2e::ReadFile(bbs.PathOf("door.err")).find(c.Why), std::string::npos)
            << e2e::ReadFile(bbs.PathOf("door.err"));
        EXPECT_FALSE(bbs.Exists("sysop.sock"));
    }
}

// A door that closes the connection without a word has ended: no refusal is made up for it.
TEST_F(MonitorTest, TheClientOfADoorThatEndsSaysSo) {
    const int listener = ListenAsTheDoor();
    ASSERT_GE(listener, 0);
    e2e::Child client({TREVOLAN_BINARY, "--monitor=" + socketPath}, bbs.PathOf("m.out"),
                      bbs.PathOf("m.err"));
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    close(accept(listener, nullptr, nullptr));
    close(listener);
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_NE(e2e::ReadFile(bbs.PathOf("m.out")).find("trevolan monitor: the door has ended"),
              std::string::npos)
        << e2e::ReadFile(bbs.PathOf("m.out"));
    EXPECT_EQ(e2e::ReadFile(bbs.PathOf("m.err")), "");
}

TEST_F(MonitorTest, AttachingToNothingFails) {
    e2e::Child monitor({TREVOLAN_BINARY, "--monitor=" + socketPath}, bbs.PathOf("m.out"),
                       bbs.PathOf("m.err"));
    EXPECT_EQ(monitor.Wait(), 1);
    EXPECT_NE(e2e::ReadFile(bbs.PathOf("m.err")).find("cannot attach to " + socketPath),
              std::string::npos);
}

// The caller's end of a tcp: link: the test listens, the probe connects, and what the caller
// receives is kept as it came, in code page 437.
class CallerLine {
public:
    CallerLine() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 1);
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

// What the probe shows before a chat: no ESC glyph, which the repaint after it would send on as
// the start of a sequence.
const std::string ChatScreen = "BLOCKS \xdb\xb0\xb1\xb2 END\r\n\x01\r\n";

// The sysop at the monitor presses Alt-C; sysop and ANSI caller type in their panes; Esc gives
// both their screens back. A second chat ends by itself when the monitor leaves, as only the
// sysop could end it.
TEST_F(MonitorTest, TheSysopChatsWithAnAnsiCallerFromTheMonitor) {
    bbs.WriteText("screen.txt", ChatScreen);
    CallerLine caller;
    auto probe = StartProbe({caller.Link, "-chat"});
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
        ASSERT_TRUE(caller.WaitFor("\x1b[2J\x1b[H\x1b[37m\x1b[37;44m\x1b[K \xFE SYSOP"));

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
TEST_F(MonitorTest, TheSysopChatsWithAPlainTextCallerOnOneLine) {
    bbs.WriteText("screen.txt", ChatScreen);
    CallerLine caller;
    auto probe = StartProbe({caller.Link, "-chat", "-text"});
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
