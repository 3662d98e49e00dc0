// A hang-up while a menu command runs, or after one left something running: the built door with a
// caller on a real socket, a pipe or a terminal, everything the commands started ended step by
// step, the door out with 6 in time, and nothing of theirs left holding the caller's line.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using e2e::Quote;
using std::chrono::milliseconds;

// The door on the node, with its caller on descriptor fd (a socket whose other end the test has).
e2e::Child DoorOnSocket(const support::TempBbs& bbs, int fd) {
    return e2e::Child({"/bin/sh", "-c",
                       "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) + " exec " +
                           TREVOLAN_BINARY +
                           " --local=none --log=door.log --link=fd:" + std::to_string(fd)},
                      bbs.PathOf("door.out"), bbs.PathOf("door.err"));
}

// How long the process took to end after the trigger; nullopt when it did not end within 5 s.
std::optional<milliseconds> TimeToEnd(pid_t pid, const std::function<void()>& trigger) {
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto start = std::chrono::steady_clock::now();
    trigger();
    pollfd p{exited, POLLIN, 0};
    const bool ended = exited >= 0 && poll(&p, 1, 5000) == 1;
    const auto after =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    close(exited);
    return ended ? std::optional(after) : std::nullopt;
}

// True once the caller's end of the socket reads the end of the line (within 1 s): no process is
// left with the door's end of it.
bool LineEnds(int caller) {
    bool ended = false;
    e2e::WaitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
            ended = n == 0 || (n < 0 && errno != EAGAIN);
            return ended;
        },
        milliseconds(1000));
    return ended;
}

struct HangupCase {
    const char* Name;
    int Signal;         // what the host sends the door; 0: the caller hangs up instead
    std::string Traps;  // what the command ignores
    std::string EndsBy; // the log's account of how the command's group was ended
};

void PrintTo(const HangupCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommandHangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(CommandHangup, EndsTheCommandsWholeGroupAndTheDoorWithSixWithin250Ms) {
    const HangupCase& c = GetParam();
    support::TempBbs bbs;
    bbs.StandardNode();
    // sleep is the command's own child: the door's grandchild, holding the caller's socket.
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) + "MAIN=Run#@" + c.Traps +
                                     "touch started; sleep 30; echo \r\n");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    e2e::Child door = DoorOnSocket(bbs, pair[0]);
    ASSERT_TRUE(door.Started());
    close(pair[0]); // the caller's line is the door's alone, and what it hands on
    ASSERT_TRUE(e2e::WaitUntil([&] {
        (void)!write(pair[1], "\r", 1); // Enter on the menu's only entry
        return bbs.Exists("started");
    })) << e2e::ReadFile(bbs.PathOf("door.log"));

    const auto after = TimeToEnd(door.Pid(), [&] {
        if (c.Signal != 0) {
            kill(door.Pid(), c.Signal);
        } else {
            shutdown(pair[1], SHUT_WR); // the caller hangs up; what is left for it can still come
        }
    });
    ASSERT_TRUE(after) << "the door did not end";
    EXPECT_EQ(door.Wait(), 6);
    EXPECT_LT(after->count(), 250);
    EXPECT_TRUE(LineEnds(pair[1])) << "the caller's line stays open";
    close(pair[1]);
    const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
    EXPECT_NE(log.find("hang-up: ended by " + c.EndsBy + ": /bin/sh -c " + c.Traps +
                       "touch started; sleep 30; echo "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("end: exit code 6"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandHangup,
                         ::testing::Values(HangupCase{"HupEndsAPlainCommand", SIGHUP, "", "SIGHUP"},
                                           HangupCase{"TermGoesOnToTermWhenHupIsIgnored", SIGTERM,
                                                      "trap '' HUP; ", "SIGTERM after SIGHUP"},
                                           HangupCase{"KillEndsACommandThatIgnoresBoth", SIGHUP,
                                                      "trap '' HUP TERM; ",
                                                      "SIGKILL after SIGHUP and SIGTERM"},
                                           HangupCase{"TheCallerHangingUpEndsItToo", 0,
                                                      "trap '' HUP; ", "SIGTERM after SIGHUP"}),
                         [](const auto& p) { return std::string(p.param.Name); });

// True while the process the file names lives: not gone, and not a zombie waiting for its parent
// (it holds no descriptor then).
bool Alive(const std::string& pidFile) {
    const std::string pid = e2e::ReadFile(pidFile);
    const std::string stat = e2e::ReadFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    const auto afterName = stat.rfind(')');
    return !pid.empty() && afterName != std::string::npos && afterName + 2 < stat.size() &&
           stat[afterName + 2] != 'Z';
}

// Ends what a failed case left, whichever way the case ends, so that no sleep outlives the test.
struct KillLeft {
    std::string PidFile;
    ~KillLeft() {
        const std::string pid = e2e::ReadFile(PidFile);
        if (!pid.empty() && Alive(PidFile)) {
            kill(std::stoi(pid), SIGKILL);
        }
    }
};

// How the door is told that its caller is gone.
enum class Ending {
    Sighup,        // the host's hang-up signal
    CallerHangsUp, // the caller's side of the line shuts
    DoorLeaves,    // not a hang-up: the caller picks the menu's way out, and the door ends with 0
};

struct LeftCase {
    const char* Name;
    std::string Command; // a menu command that leaves a process behind, its pid in "left"
    bool StillRunning;   // the command itself still runs when the door is told
    Ending How;
};

void PrintTo(const LeftCase& c, std::ostream* os) {
    *os << c.Name;
}

class LeftBehind : public ::testing::TestWithParam<LeftCase> {};

// The door is the reaper of what its commands leave: a process that ignores the hang-up signals,
// or that made a session of its own and so left the command's group, is ended with the rest, and
// the caller sees the end of the line.
TEST_P(LeftBehind, NothingACommandLeftOutlivesTheDoorOrKeepsTheCallersLine) {
    const LeftCase& c = GetParam();
    support::TempBbs bbs;
    bbs.StandardNode();
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) + "MAIN=Run#@" +
                                     c.Command + "\r\nMAIN=Bye#BYE.MNU\r\n");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[1], F_SETFD, FD_CLOEXEC);
    e2e::Child door = DoorOnSocket(bbs, pair[0]);
    ASSERT_TRUE(door.Started());
    close(pair[0]);
    const std::string left = bbs.PathOf("left");
    const KillLeft cleanUp{left};
    ASSERT_TRUE(e2e::WaitUntil([&] {
        if (!bbs.Exists("left")) {
            (void)!write(pair[1], "\r", 1); // Enter on the command's entry
        }
        return Alive(left) &&
               (c.StillRunning ? bbs.Exists("go")
                               : e2e::ReadFile(bbs.PathOf("door.log")).find("command ended") !=
                                     std::string::npos);
    })) << e2e::ReadFile(bbs.PathOf("door.log"));

    const auto after = TimeToEnd(door.Pid(), [&] {
        switch (c.How) {
        case Ending::Sighup: kill(door.Pid(), SIGHUP); break;
        case Ending::CallerHangsUp: shutdown(pair[1], SHUT_WR); break;
        case Ending::DoorLeaves: (void)!write(pair[1], "\x1b[B\r", 4); break; // down to Bye
        }
    });
    const bool survived = Alive(left);
    ASSERT_TRUE(after) << "the door did not end";
    EXPECT_EQ(door.Wait(), c.How == Ending::DoorLeaves ? 0 : 6);
    if (c.How != Ending::DoorLeaves) {
        EXPECT_LT(after->count(), 250);
    }
    EXPECT_FALSE(survived) << "what the command left outlived the door";
    EXPECT_TRUE(LineEnds(pair[1])) << "the caller's line stays open";
    close(pair[1]);
    const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
    EXPECT_NE(
        log.find(c.StillRunning ? "hang-up: ended by " : "end: what the commands left ended by "),
        std::string::npos)
        << log;
}

// sh -c's own $$ is the process that becomes the sleep; the port number the door appends to the
// command goes to ':'. Kept short: a menu action holds at most 70 characters.
const std::string IgnoresHupAndTerm = "sh -c 'echo $$>left;trap \"\" 1 15;exec sleep 301'& ";
const std::string OwnSession = "setsid sh -c 'echo $$>left;exec sleep 302'& ";

INSTANTIATE_TEST_SUITE_P(
    Table, LeftBehind,
    ::testing::Values(LeftCase{"IgnoringHupAndTermAfterAHangUp",
                               IgnoresHupAndTerm + "exit 0; : ", false, Ending::Sighup},
                      LeftCase{"InASessionOfItsOwnAfterAHangUp", OwnSession + "exit 0; : ", false,
                               Ending::Sighup},
                      LeftCase{"InASessionOfItsOwnWhenTheCallerHangsUp",
                               OwnSession + "exit 0; : ", false, Ending::CallerHangsUp},
                      LeftCase{"InASessionOfItsOwnAtTheDoorsEnd", OwnSession + "exit 0; : ", false,
                               Ending::DoorLeaves},
                      LeftCase{"InASessionOfItsOwnWhileTheCommandRuns",
                               OwnSession + "touch go;sleep 30;: ", true, Ending::Sighup},
                      LeftCase{"IgnoringHupAndTermWhileTheCommandRuns",
                               IgnoresHupAndTerm + "touch go;sleep 30;: ", true, Ending::Sighup}),
    [](const auto& p) { return std::string(p.param.Name); });

// The stdio link, on pipes or a terminal the host keeps the other side of: the line's end while a
// command runs ends the command as a hang-up does.
enum class StdioLine { PipeInputEnds, PipeOutputEnds, TerminalCloses };

struct StdioCase {
    const char* Name;
    StdioLine Line;
};

void PrintTo(const StdioCase& c, std::ostream* os) {
    *os << c.Name;
}

class StdioLineEnds : public ::testing::TestWithParam<StdioCase> {};

TEST_P(StdioLineEnds, DuringACommandEndsItAndTheDoorWithSix) {
    const StdioCase& c = GetParam();
    support::TempBbs bbs;
    bbs.StandardNode();
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                     "MAIN=Run#@echo $$ >left; touch started; sleep 30; : \r\n");
    // The host's side of the caller's line: what it writes to the door, what it reads from it.
    int toDoor = -1;
    int fromDoor = -1;
    int doorIn = -1;
    int doorOut = -1;
    if (c.Line == StdioLine::TerminalCloses) {
        std::string slaveName;
        toDoor = support::OpenPseudoTerminal(slaveName);
        ASSERT_GE(toDoor, 0);
        fromDoor = toDoor;
        doorIn = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        doorOut = doorIn;
    } else {
        int in[2];
        int out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        doorIn = in[0];
        toDoor = in[1];
        fromDoor = out[0];
        doorOut = out[1];
    }
    ASSERT_GE(doorIn, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, doorIn, 0);
    posix_spawn_file_actions_adddup2(&actions, doorOut, 1);
    const std::string err = bbs.PathOf("door.err");
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // the terminal is not its own
    const std::string command = "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) + " exec " +
                                TREVOLAN_BINARY + " --local=none --log=door.log --link=stdio";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(doorIn);
    if (doorOut != doorIn) {
        close(doorOut);
    }
    const std::string left = bbs.PathOf("left");
    const KillLeft cleanUp{left};
    const bool started = e2e::WaitUntil([&] {
        (void)!write(toDoor, "\r", 1);
        (void)support::ReadAvailable(fromDoor); // a host that keeps reading
        return bbs.Exists("started");
    });
    const int closed = c.Line == StdioLine::PipeOutputEnds ? fromDoor : toDoor;
    const auto after = started ? TimeToEnd(pid, [&] { close(closed); }) : std::nullopt;
    const bool survived = Alive(left);
    if (!after) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!started) {
        close(closed);
    }
    if (fromDoor != toDoor) {
        close(closed == fromDoor ? toDoor : fromDoor);
    }
    ASSERT_TRUE(started) << e2e::ReadFile(bbs.PathOf("door.log"));
    ASSERT_TRUE(after) << "the door did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status;
    EXPECT_LT(after->count(), 250);
    EXPECT_FALSE(survived) << "the command outlived the line";
    const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
    EXPECT_NE(log.find("hang-up: ended by SIGHUP: /bin/sh -c echo $$ >left"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StdioLineEnds,
    ::testing::Values(StdioCase{"ThePipeInIsClosed", StdioLine::PipeInputEnds},
                      StdioCase{"ThePipeOutIsClosed", StdioLine::PipeOutputEnds},
                      StdioCase{"TheTerminalCloses", StdioLine::TerminalCloses}),
    [](const auto& p) { return std::string(p.param.Name); });

} // namespace
