#include "platform/posix/PosixProcessRunner.h"

#include "platform/posix/Signals.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The exit status of a forked door, or -1 when it did not end within the limit (it and its
// command's group are killed then, so that a stopped child cannot hold the test up).
int WaitForDoor(pid_t door, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(door, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(-door, SIGKILL);
            waitpid(door, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A door whose controlling terminal is a pseudo-terminal's, in the foreground as a door started
// on a terminal line is: the command it runs there sets the terminal's modes and reads a line,
// neither of which a background process group may do.
TEST(PosixProcessRunner, ACommandOnTheControllingTerminalHasItsOwnForegroundGroupWhileItRuns) {
    support::TempBbs bbs;
    std::string slaveName;
    const int master = support::OpenPseudoTerminal(slaveName);
    ASSERT_GE(master, 0);
    const std::string out = bbs.PathOf("out");
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR | O_CLOEXEC);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
            _exit(90);
        }
        posix::InstallSignalHandlers();
        posix::PosixProcessRunner runner;
        platform::ProcessRequest request;
        request.Program = "/bin/sh";
        request.Arguments = {"/bin/sh", "-c",
                             "stty -echo; echo ready; read line; "
                             "read -r pid comm state ppid group rest </proc/$$/stat; "
                             "set -- $rest; echo \"$line $pid $group $3\" >" +
                                 out};
        request.Environment = {"PATH=/usr/bin:/bin"};
        request.Streams = {slave, slave, slave};
        const platform::ProcessEnd end = runner.Run(request);
        // The door has its terminal back, in the foreground again.
        const bool back = tcgetpgrp(slave) == getpgrp();
        _exit(end.How == platform::ProcessEnd::Kind::Exited && end.Value == 0 && back ? 0 : 91);
    }
    std::string seen;
    pollfd p{master, POLLIN, 0};
    while (seen.find("ready") == std::string::npos && poll(&p, 1, 5000) == 1) {
        char buffer[64];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
    ASSERT_EQ(write(master, "typed\n", 6), 6);
    EXPECT_EQ(WaitForDoor(door, std::chrono::seconds(10)), 0);
    close(master);
    // The command's process, its group and the terminal's foreground group are one.
    const std::string line = support::ReadTextFile(out);
    ASSERT_EQ(line.rfind("typed ", 0), 0U) << line;
    std::string pid;
    std::string group;
    std::string foreground;
    std::istringstream(line.substr(6)) >> pid >> group >> foreground;
    EXPECT_EQ(group, pid) << line;
    EXPECT_EQ(foreground, pid) << line;
}

} // namespace
