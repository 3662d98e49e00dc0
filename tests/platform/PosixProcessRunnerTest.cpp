#include "platform/posix/PosixProcessRunner.h"

#include "platform/Platform.h"
#include "platform/posix/Signals.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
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

// In a forked door: a session of its own whose controlling terminal is the one named, as a door
// started on a terminal line has; ends the fork with 90 when it cannot be had.
int TakeAsControllingTerminal(const std::string& slaveName) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR | O_CLOEXEC);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
        _exit(90);
    }
    return slave;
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
        const int slave = TakeAsControllingTerminal(slaveName);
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

// Reads the terminal's output into seen until the text shows up there; false when it does not
// within 5 s.
bool ReadUntil(int master, std::string& seen, const std::string& text) {
    pollfd p{master, POLLIN, 0};
    while (seen.find(text) == std::string::npos && poll(&p, 1, 5000) == 1) {
        char buffer[64];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

struct StopCase {
    const char* Name;
    std::string Command; // says "ready" when the caller may press the key
    const char* Typed;   // what the caller types then
    const char* LogLine; // what the door's log says of it; empty for nothing
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommandStops : public ::testing::TestWithParam<StopCase> {};

// On the caller's line as the door's terminal, with the command in its foreground: a caller's
// Ctrl-Z does not stop
// it (the suspend key is off while it runs), and a command stopped anyway is continued at once.
// Either way it runs to its end, and the door never waits on a stopped child.
TEST_P(CommandStops, NoStopFreezesTheDoor) {
    const StopCase& c = GetParam();
    std::string slaveName;
    const int master = support::OpenPseudoTerminal(slaveName);
    ASSERT_GE(master, 0);
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
        const int slave = TakeAsControllingTerminal(slaveName);
        termios modes{};
        tcgetattr(slave, &modes);
        const cc_t suspendKey = modes.c_cc[VSUSP];
        posix::InstallSignalHandlers();
        doubles::MemoryLog log;
        platform::Host.Events = &log;
        posix::PosixProcessRunner runner;
        platform::ProcessRequest request;
        request.Program = "/bin/sh";
        request.Arguments = {"/bin/sh", "-c", c.Command};
        request.Environment = {"PATH=/usr/bin:/bin"};
        request.Streams = {slave, slave, slave};
        request.HangupWatch = {slave, slave}; // the caller's line
        const platform::ProcessEnd end = runner.Run(request);
        tcgetattr(slave, &modes);
        const bool ran = end.How == platform::ProcessEnd::Kind::Exited && end.Value == 0;
        const bool logged = *c.LogLine == '\0' ? log.Lines.empty() : log.Mentions(c.LogLine);
        _exit(!ran ? 91 : !logged ? 92 : modes.c_cc[VSUSP] != suspendKey ? 93 : 0);
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, seen, "ready"));
    ASSERT_EQ(write(master, c.Typed, std::strlen(c.Typed)), std::ssize(std::string(c.Typed)));
    EXPECT_TRUE(ReadUntil(master, seen, "done")) << seen;
    EXPECT_EQ(WaitForDoor(door, std::chrono::seconds(10)), 0);
    close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandStops,
    ::testing::Values(
        // The shell waits for sleep: both would stop, sleep perhaps before its exec.
        StopCase{"TheCallersSuspendKey", "echo ready; sleep 0.5; echo done", "\x1a", ""},
        // The key's byte reaches the command as any other character.
        StopCase{"TheSuspendKeyIsTheCommandsCharacter",
                 "stty -echo; echo ready; read -r line; test \"$line\" = \"$(printf 'z\\032')\" "
                 "&& echo done",
                 "z\x1a\n", ""},
        StopCase{"AStopSignal", "echo ready; kill -TSTP $$; echo done", "",
                 "command stopped by SIGTSTP, continued: /bin/sh -c echo ready"}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
