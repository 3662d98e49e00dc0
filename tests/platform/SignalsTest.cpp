// The hang-up and interrupt signals and their one wake-up pipe, each case in a forked process of
// its own (signal handling is the whole process's).
#include "platform/posix/Signals.h"

#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// The exit code of the forked process, or -1 when it had not ended within 5 s (it is killed).
int ExitCode(pid_t child) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(Signals, OnePipeWakesForBothAndTheInterruptsByteGoesWithItsFlagButAHangUpsStays) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        posix::InstallSignalHandlers();
        posix::InstallInterruptHandler();
        const int wakes = posix::HangupDescriptor();
        int step = 10;
        // Every check that fails names its step in the exit code.
        const auto check = [&step](bool holds) {
            ++step;
            if (!holds) {
                _exit(step);
            }
        };
        check(wakes >= 0 && posix::InterruptDescriptor() == wakes);
        check(!Readable(wakes));
        raise(SIGINT);
        check(Readable(wakes));
        check(posix::TakeInterrupt());
        check(!Readable(wakes) && !posix::TakeInterrupt());
        raise(SIGHUP);
        raise(SIGINT);
        check(posix::TakeInterrupt());
        check(Readable(wakes) && posix::HangupSignalled()); // every wait still sees the hang-up
        _exit(0);
    }
    EXPECT_EQ(ExitCode(child), 0);
}

// A wait that cannot serve the sysop's keys (a connect, a stalled write) does not poll the pipe:
// an interrupt whose byte waits there would wake it again and again. The interrupt cuts its poll
// once, and the hang-up still ends it, however long its limit.
TEST(Signals, AWaitThatServesNoKeysIsCutOnceByAnInterruptAndEndedByAHangUp) {
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    int never[2];
    ASSERT_EQ(pipe2(never, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        posix::InstallSignalHandlers();
        posix::InstallInterruptHandler();
        (void)!write(ready[1], "r", 1);
        int polls = 0;
        while (!posix::HangupSignalled() && polls < 50) {
            pollfd p{never[0], POLLIN, 0};
            if (posix::PollUnlessHangup(&p, 1, 60000) != -1 || errno != EINTR) {
                _exit(60);
            }
            ++polls;
        }
        // After the hang-up a poll ends at once, as interrupted.
        pollfd p{never[0], POLLIN, 0};
        const bool endsAtOnce = posix::PollUnlessHangup(&p, 1, 60000) == -1 && errno == EINTR;
        _exit(!endsAtOnce ? 61 : polls);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGINT);
    std::this_thread::sleep_for(milliseconds(100));
    const long ticks = support::CpuTicks(child);
    kill(child, SIGHUP);
    const int polls = ExitCode(child);
    close(ready[0]);
    close(never[0]);
    close(never[1]);
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 3); // the interrupt's cut, the hang-up's, and one that raced with it
    EXPECT_LT(ticks, 5) << "the wait spun on the interrupt";
}

} // namespace
