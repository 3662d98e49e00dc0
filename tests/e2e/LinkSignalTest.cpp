// Hang-up signals end the run with exit code 6 quickly, wherever the door waits: a forked copy of
// the door's waiting loop over the real clock and a real link, and the built program itself.
#include "console/Console.h"
#include "door/Link.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/Links.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/Signals.h"
#include "tests/support/Spawn.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits at most limit for the descriptor to become readable or hung up.
bool Ready(int fd, milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

struct ExitSeen {
    int Code = -1;
    milliseconds After{0};
};

// Sends the signal (0 sends none) and times how long the child takes to end; the child
// holds the write end of `alive` until it exits. Bounded: a child that hangs is killed.
ExitSeen SignalAndTime(pid_t child, int alive, int signal) {
    ExitSeen seen;
    const auto start = Steady::now();
    kill(child, signal);
    char c = 0;
    for (;;) {
        if (!Ready(alive, milliseconds(5000))) {
            kill(child, SIGKILL);
            break;
        }
        if (read(alive, &c, 1) <= 0) {
            break; // the child's end closed: it is gone
        }
    }
    seen.After = std::chrono::duration_cast<milliseconds>(Steady::now() - start);
    int status = 0;
    waitpid(child, &status, 0);
    seen.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return seen;
}

enum class Wait { Polls, LongSleep };

struct SignalCase {
    const char* Name;
    int Signal;
    bool Remote;
    Wait How;
    posix::Framing Framing = posix::Framing::Raw;
};

[[noreturn]] void RunWaitingDoor(const SignalCase& c, int ready, int callerSocket) {
    support::ResetEverything();
    console::InitConsole();
    posix::InstallSignalHandlers();
    posix::PosixClock clock;
    platform::NoLink none;
    std::string error;
    auto link = posix::OpenDescriptorLink(callerSocket, c.Framing, error);
    platform::Host.Time = &clock;
    platform::Host.Link = c.Remote ? static_cast<platform::LinkDriver*>(link.get()) : &none;
    door::Session.RemoteActive = c.Remote ? 1 : 0;
    int code = 99;
    try {
        const char go = 'r';
        if (write(ready, &go, 1) != 1) {
            _exit(98);
        }
        for (;;) {
            if (door::RemoteKeyWaiting()) {
                (void)door::FossilReceive();
            }
            if (c.How == Wait::Polls) {
                platform::WaitForInput(milliseconds(15));
            } else {
                platform::Sleep(std::chrono::seconds(30));
            }
        }
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    _exit(code);
}

// A failing case names itself, not its bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.Name;
}

class HangupSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HangupSignal, EndsTheWaitingDoorWithSixWithin250Ms) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        RunWaitingDoor(GetParam(), pipeFds[1], sockets[0]);
    }
    close(pipeFds[1]);
    char c = 0;
    ASSERT_TRUE(Ready(pipeFds[0], milliseconds(5000)));
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    const ExitSeen seen = SignalAndTime(child, pipeFds[0], GetParam().Signal);
    close(pipeFds[0]);
    close(sockets[0]);
    close(sockets[1]);
    EXPECT_EQ(seen.Code, 6);
    EXPECT_LT(seen.After.count(), 250);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HangupSignal,
    ::testing::Values(SignalCase{"TermWhileRemotePolls", SIGTERM, true, Wait::Polls},
                      SignalCase{"HupWhileRemoteSleeps", SIGHUP, true, Wait::LongSleep},
                      SignalCase{"TermWhileLocalPolls", SIGTERM, false, Wait::Polls},
                      SignalCase{"HupWhileLocalSleeps", SIGHUP, false, Wait::LongSleep}),
    [](const auto& p) { return std::string(p.param.Name); });

// A caller that sends nothing but one endless telnet subnegotiation keeps the link reading, and
// must still not hold the hang-up off.
TEST(HangupSignalUnderFlood, EndsTheDoorWithSixWithin250MsWhileTelnetCommandsPourIn) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const SignalCase flood{"TermUnderFlood", SIGTERM, true, Wait::Polls, posix::Framing::Telnet};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        RunWaitingDoor(flood, pipeFds[1], sockets[0]);
    }
    close(pipeFds[1]);
    close(sockets[0]);
    char c = 0;
    ASSERT_TRUE(Ready(pipeFds[0], milliseconds(5000)));
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        const std::uint8_t start[] = {255, 250, 24}; // IAC SB TERMINAL-TYPE, never ended
        (void)!send(sockets[1], start, sizeof start, MSG_NOSIGNAL);
        const std::vector<std::uint8_t> endless(64 * 1024, 'x');
        while (!stop && send(sockets[1], endless.data(), endless.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::this_thread::sleep_for(milliseconds(300)); // the flood is under way
    const ExitSeen seen = SignalAndTime(child, pipeFds[0], SIGTERM);
    stop = true;
    shutdown(sockets[1], SHUT_RDWR);
    caller.join();
    close(pipeFds[0]);
    close(sockets[1]);
    EXPECT_EQ(seen.Code, 6);
    EXPECT_LT(seen.After.count(), 250);
}

// One poll reads a bounded amount of such a flood, however much of it waits: the poll itself is
// where the hang-up flag is acted on, so the link must come back to it.
TEST(HangupSignalUnderFlood, OnePollReadsABoundedPartOfAFloodOfTelnetCommands) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const int size = 1 << 20;
    setsockopt(sockets[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const std::uint8_t start[] = {255, 250, 24};
    ASSERT_EQ(send(sockets[1], start, sizeof start, 0), 3);
    const std::vector<std::uint8_t> endless(4096, 'x');
    std::size_t queued = 0;
    while (send(sockets[1], endless.data(), endless.size(), MSG_DONTWAIT) > 0) {
        queued += endless.size();
    }
    ASSERT_GT(queued, 100U * 1024) << "the socket holds too little to show the bound";
    {
        posix::BufferedLink link(sockets[0], sockets[0], posix::Framing::Telnet, false);
        const auto status = link.Status();
        EXPECT_FALSE(status.DataWaiting);
        EXPECT_TRUE(status.Carrier);
        int left = 0;
        ASSERT_EQ(ioctl(sockets[0], FIONREAD, &left), 0);
        EXPECT_GT(left, 0) << "one poll read the whole flood";
    }
    close(sockets[0]);
    close(sockets[1]);
}

// The built program, its standard streams as given, in an environment of its own.
pid_t Spawn(std::vector<std::string> args, int in, int out, int err) {
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    args.insert(args.begin(), TREVOLAN_BINARY);
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    execve(TREVOLAN_BINARY, argv.data(), envp);
    _exit(127);
}

// The program waiting for its listen: caller, its standard error read up to the line that says
// so; nothing when it did not get there.
struct ListeningDoor {
    pid_t Pid = -1;
    int Stderr = -1;
    int Port = 0;
};

std::optional<ListeningDoor> StartListening() {
    ListeningDoor door;
    door.Port = support::FreePort();
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    door.Pid = Spawn({"--link=listen:" + std::to_string(door.Port), "--local=none"}, devNull,
                     devNull, err[1]);
    close(devNull);
    close(err[1]);
    door.Stderr = err[0];
    std::string text;
    while (text.find('\n') == std::string::npos && Ready(door.Stderr, milliseconds(5000))) {
        char buffer[256];
        const ssize_t n = read(door.Stderr, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.find("waiting for a caller on 127.0.0.1:") == std::string::npos) {
        kill(door.Pid, SIGKILL);
        waitpid(door.Pid, nullptr, 0);
        close(door.Stderr);
        return std::nullopt;
    }
    return door;
}

TEST(ProgramSignals, AWaitForACallerSleepsUntilTermEndsItWithSix) {
    auto door = StartListening();
    ASSERT_TRUE(door);
    // No timed wake-ups while nothing happens: the signal itself ends the wait.
    const long before = support::VoluntarySwitches(door->Pid);
    std::this_thread::sleep_for(milliseconds(600));
    const long after = support::VoluntarySwitches(door->Pid);
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 1);
    const ExitSeen seen = SignalAndTime(door->Pid, door->Stderr, SIGTERM);
    close(door->Stderr);
    EXPECT_EQ(seen.Code, 6);
    EXPECT_LT(seen.After.count(), 250);
}

// The state letter of /proc/PID/stat: T for a stopped process.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() ? '?' : text[name + 2];
}

// Signals of the environment (a vanished reader, a file-size limit, a background write to the
// terminal) neither end nor stop the door; the host's hang-up still ends it as it should.
TEST(ProgramSignals, PipeFileSizeAndTerminalOutputSignalsLeaveTheDoorWaiting) {
    auto door = StartListening();
    ASSERT_TRUE(door);
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGTTOU}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(kill(door->Pid, signal), 0);
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(ProcessState(door->Pid), 'S');
    }
    const ExitSeen seen = SignalAndTime(door->Pid, door->Stderr, SIGTERM);
    close(door->Stderr);
    EXPECT_EQ(seen.Code, 6);
}

TEST(ProgramLinks, ListenGreetsATelnetCallerWithItsOptions) {
    auto door = StartListening();
    ASSERT_TRUE(door);
    const int client = support::ConnectLoopback(door->Port);
    ASSERT_GE(client, 0);
    std::string got;
    while (got.size() < 12 && Ready(client, milliseconds(5000))) {
        char buffer[64];
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    const unsigned char greeting[] = {255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0};
    EXPECT_EQ(got.substr(0, 12), std::string(reinterpret_cast<const char*>(greeting), 12));
    close(client);
    // With no BBS set up the run ends at once; only that it ends is asked here.
    const ExitSeen seen = SignalAndTime(door->Pid, door->Stderr, 0);
    close(door->Stderr);
    EXPECT_GE(seen.Code, 0);
}

TEST(ProgramLinks, StdioTerminalIsRestoredWhenTheRunEnds) {
    std::string name;
    const int master = support::OpenPseudoTerminal(name);
    ASSERT_GE(master, 0);
    const int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    int alive[2];
    ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(alive[1], 100); // held open, without close-on-exec, until the program ends
        char arg0[] = TREVOLAN_BINARY;
        char link[] = "--link=stdio";
        char local[] = "--local=none";
        char* argv[] = {arg0, link, local, nullptr};
        char path[] = "PATH=/usr/bin:/bin";
        char* envp[] = {path, nullptr};
        dup2(slave, 0);
        dup2(slave, 1);
        execve(TREVOLAN_BINARY, argv, envp);
        _exit(127);
    }
    close(alive[1]);
    const ExitSeen seen = SignalAndTime(child, alive[0], 0);
    close(alive[0]);
    EXPECT_NE(seen.Code, 127);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);
}

} // namespace
