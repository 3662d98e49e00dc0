// The built door on the sample BBS against callers who do not behave, over real lines: a flood on
// a TCP socket, and a caller who stops reading in the middle of a long screen on a TCP socket, a
// pipe and a pseudo-terminal. The sysop's monitor and hot-keys must still act, the line's end
// must still end the run, and the stop key must still stop the screen near where the caller is.
// The bounds are far above what the door takes (bench/HostileCallers.cpp has the figures) and far
// below what a door that lets the caller hold it off takes.
#include "tests/e2e/Monitor.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Line { Tcp, LocalSocket, Pipe, Terminal };

const std::string Down = "\x1b[B";
const std::string Prompt = "TeR"; // the end of the prompt after a screen ("PReSS eNTeR")

std::string Key(int scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}

// What waits on fd now, appended to got; false at the end of the line.
bool Take(int fd, std::string& got) {
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return true;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ReadUntil(int fd, const std::string& text, std::string& got,
               milliseconds limit = milliseconds(10000)) {
    return e2e::WaitUntil(
               [&] {
                   pollfd p{fd, POLLIN, 0};
                   (void)poll(&p, 1, 20);
                   return !Take(fd, got) || got.find(text) != std::string::npos;
               },
               limit) &&
           got.find(text) != std::string::npos;
}

void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class HostileCaller : public testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        ASSERT_EQ(support::MakeSampleNode(bbs.Dir(), "38400").ExitCode, 0);
        // Today's news, the main menu's third entry, shown with the stop key S, made long.
        std::string news;
        for (int line = 0; news.size() < 2 * 1024 * 1024; ++line) {
            news += "\x1b[1;3" + std::to_string(line % 8) + "mline " + std::to_string(line) +
                    " of the news, long enough to fill most of the row\r\n";
        }
        std::ofstream(bbs.PathOf("SCREENS/NEWS.ANS"), std::ios::binary) << news;
        socketPath = bbs.PathOf("sysop.sock");
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const int fd : {toDoor, fromDoor}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // The door on the line, until its main menu has reached the caller.
    void Start(Line line) {
        int doorIn = -1;
        int doorOut = -1;
        std::string link = "--link=stdio";
        if (line == Line::Tcp) {
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
            toDoor = support::ConnectLoopback(ntohs(address.sin_port));
            fromDoor = toDoor;
            doorIn = accept(listener, nullptr, nullptr);
            close(listener);
            doorOut = doorIn;
            link = "--link=fd:3";
        } else if (line == Line::LocalSocket) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            doorIn = doorOut = pair[0];
            toDoor = fromDoor = pair[1];
            link = "--link=fd:3";
        } else if (line == Line::Pipe) {
            int in[2];
            int out[2];
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            doorIn = in[0];
            doorOut = out[1];
            toDoor = in[1];
            fromDoor = out[0];
        } else {
            int master = -1;
            ASSERT_EQ(openpty(&master, &doorIn, nullptr, nullptr, nullptr), 0);
            fcntl(master, F_SETFD, FD_CLOEXEC);
            doorOut = doorIn;
            toDoor = master;
            fromDoor = master;
        }
        ASSERT_GE(doorIn, 0);
        pid = fork();
        if (pid == 0) {
            setsid();
            if (line == Line::Tcp || line == Line::LocalSocket) {
                dup2(doorIn, 3);
                fcntl(3, F_SETFD, 0); // already 3 in the test, where it is close-on-exec
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
            } else {
                dup2(doorIn, 0);
                dup2(doorOut, 1);
            }
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(bbs.Dir().c_str()) != 0) {
                _exit(127);
            }
            setenv("RA", bbs.Dir().c_str(), 1);
            const std::string sysop = "--sysop-socket=" + socketPath;
            execl(TREVOLAN_BINARY, TREVOLAN_BINARY, link.c_str(), "--local=none", sysop.c_str(),
                  "--log=door.log", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(doorIn);
        if (doorOut != doorIn) {
            close(doorOut);
        }
        std::string menu;
        ASSERT_TRUE(ReadUntil(fromDoor, "Log off", menu)) << menu;
    }

    // The exit code once the door has ended, -1 while it runs after the limit.
    int Wait(milliseconds limit) {
        int status = 0;
        const bool ended =
            e2e::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            return -1;
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A monitor attached: true once it has been sent the screen.
    bool Attach() {
        int fd = -1;
        if (!e2e::WaitUntil([&] { return (fd = e2e::Connect(socketPath)) >= 0; })) {
            return false;
        }
        monitor = std::make_unique<e2e::MonitorConnection>(fd);
        return e2e::WaitUntil([&] {
            monitor->Read(20);
            return monitor->Terminal.Row(1) != std::string(80, ' ');
        });
    }

    // What the door sends for the time, read and dropped.
    void ReadFor(milliseconds time) {
        std::string got;
        const auto end = Clock::now() + time;
        while (Clock::now() < end) {
            pollfd p{fromDoor, POLLIN, 0};
            (void)poll(&p, 1, 10);
            (void)Take(fromDoor, got);
        }
    }

    // The long screen begun, then the caller reads nothing for a while.
    void StallInTheNews() {
        Send(toDoor, Down);
        ReadFor(milliseconds(200));
        Send(toDoor, Down);
        ReadFor(milliseconds(500));
        Send(toDoor, "\r");
        std::this_thread::sleep_for(milliseconds(500));
    }

    support::TempBbs bbs;
    std::string socketPath;
    pid_t pid = -1;
    int toDoor = -1;
    int fromDoor = -1;
    std::unique_ptr<e2e::MonitorConnection> monitor;
};

// A caller who sends 'z' (a key the main menu passes over) as fast as the door takes it, and
// reads what it is sent.
class Flood {
public:
    explicit Flood(int caller) : fd(caller) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread = std::thread([this] {
            const std::vector<char> keys(64 * 1024, 'z');
            std::vector<char> sink(64 * 1024);
            while (!stop) {
                (void)send(fd, keys.data(), keys.size(), MSG_NOSIGNAL);
                while (recv(fd, sink.data(), sink.size(), 0) > 0) {
                }
                pollfd p{fd, POLLOUT, 0};
                (void)poll(&p, 1, 5);
            }
        });
    }
    ~Flood() { Stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    int fd;
    std::atomic<bool> stop{false};
    std::thread thread;
};

using FloodingCaller = HostileCaller;

TEST_F(FloodingCaller, HoldsOffNeitherAMonitorsAttachNorAltX) {
    Start(Line::Tcp);
    Flood flood(toDoor);
    std::this_thread::sleep_for(milliseconds(500)); // the kernel's buffers full of keys
    ASSERT_TRUE(Attach()) << "a monitor attaching is served during the flood";
    monitor->Send(Key(45));
    EXPECT_EQ(Wait(milliseconds(5000)), 0) << "Alt-X ends the run during the flood";
    EXPECT_NE(support::ReadTextFile(bbs.PathOf("door.log")).find("Alt-X"), std::string::npos);
}

// On a local socket the caller's end is there at once, however much it sent before: hundreds of
// KB of keys, which the door would take a second or more to work through.
TEST_F(FloodingCaller, WhoHangsUpEndsTheRunBeforeTheKeysStillBuffered) {
    Start(Line::LocalSocket);
    const int most = 4 << 20; // as much as the kernel lets the caller hold
    setsockopt(toDoor, SOL_SOCKET, SO_SNDBUF, &most, sizeof most);
    Flood flood(toDoor);
    std::this_thread::sleep_for(milliseconds(1000));
    flood.Stop();
    int buffered = 0;
    ASSERT_EQ(ioctl(toDoor, TIOCOUTQ, &buffered), 0);
    EXPECT_GT(buffered, 100 * 1024) << "the keys still buffered";
    close(toDoor);
    toDoor = -1;
    fromDoor = -1;
    EXPECT_EQ(Wait(milliseconds(1000)), 6);
}

// Every byte the caller reads after sending S was still to be seen when S was sent; on a socket
// what had reached the caller's own receive buffer already is taken off, for it was sent.
TEST_P(HostileCaller, WhoStopsReadingGetsLittleOfTheScreenAfterTheStopKey) {
    Start(GetParam());
    StallInTheNews();
    int received = 0;
    if (GetParam() == Line::Tcp) {
        ASSERT_EQ(ioctl(fromDoor, FIONREAD, &received), 0);
    }
    Send(toDoor, "S");
    std::string after;
    ASSERT_TRUE(ReadUntil(fromDoor, Prompt, after)) << after.size();
    const auto overrun = static_cast<long>(after.find(Prompt)) - received;
    EXPECT_LT(overrun, 40 * 1024) << "bytes of the screen after the stop key";
    EXPECT_EQ(after.find("line 60000 "), std::string::npos) << "the screen stopped";
}

TEST_P(HostileCaller, WhoStopsReadingHoldsOffNeitherAMonitorsAttachNorAltH) {
    Start(GetParam());
    StallInTheNews();
    ASSERT_TRUE(Attach()) << "a monitor attaching is served while output waits";
    monitor->Send(Key(35));
    EXPECT_EQ(Wait(milliseconds(5000)), 0) << "Alt-H hangs up while output waits";
    EXPECT_NE(support::ReadTextFile(bbs.PathOf("door.log")).find("Alt-H"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostileCaller,
                         testing::Values(Line::Tcp, Line::Pipe, Line::Terminal),
                         [](const testing::TestParamInfo<Line>& line) {
                             switch (line.param) {
                             case Line::Tcp: return std::string("Tcp");
                             case Line::LocalSocket: return std::string("LocalSocket");
                             case Line::Pipe: return std::string("Pipe");
                             case Line::Terminal: return std::string("Terminal");
                             }
                             return std::string();
                         });

} // namespace
