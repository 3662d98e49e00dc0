// A hang-up while a menu command runs: the built door with a caller on a real socket, the
// command's whole process group ended step by step, the door out with 6 in time, and nothing of
// the command left holding the caller's line.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using e2e::Quote;
using std::chrono::milliseconds;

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
    e2e::Child door({"/bin/sh", "-c",
                     "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) + " exec " +
                         TREVOLAN_BINARY +
                         " --local=none --log=door.log --link=fd:" + std::to_string(pair[0])},
                    bbs.PathOf("door.out"), bbs.PathOf("door.err"));
    ASSERT_TRUE(door.Started());
    close(pair[0]); // the caller's line is the door's alone, and what it hands on
    ASSERT_TRUE(e2e::WaitUntil([&] {
        (void)!write(pair[1], "\r", 1); // Enter on the menu's only entry
        return bbs.Exists("started");
    })) << e2e::ReadFile(bbs.PathOf("door.log"));

    const int exited = static_cast<int>(syscall(SYS_pidfd_open, door.Pid(), 0));
    ASSERT_GE(exited, 0);
    const auto start = std::chrono::steady_clock::now();
    if (c.Signal != 0) {
        kill(door.Pid(), c.Signal);
    } else {
        shutdown(pair[1], SHUT_WR); // the caller hangs up; what is left for it can still come
    }
    pollfd p{exited, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the door did not end";
    const auto after =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    close(exited);
    EXPECT_EQ(door.Wait(), 6);
    EXPECT_LT(after.count(), 250);

    // The line closes for the caller: no process of the command's is left with it.
    bool ended = false;
    e2e::WaitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
            ended = n == 0 || (n < 0 && errno != EAGAIN);
            return ended;
        },
        milliseconds(1000));
    EXPECT_TRUE(ended) << "the caller's line stays open";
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

} // namespace
