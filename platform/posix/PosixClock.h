// The real clock: a monotonic time base, sleeps that never spin, waits on the input descriptors.
#pragma once

#include "platform/Clock.h"

#include <poll.h>

namespace posix {

enum class ReadableEnd { Ready, Hangup, CtrlBreak };

// A hang-up signal (SIGHUP, SIGTERM) cuts the wait it arrives in short, so that the carrier
// check after it ends the run as a lost carrier; a wait begun after that ends the run with exit
// code 6 itself, for a local session whose input poll never asks the link.
class PosixClock final : public platform::Clock {
public:
    [[nodiscard]] std::chrono::microseconds Now() override;
    // Waits on the link's and the frontend's descriptors as the platform record names them.
    platform::WaitEnd Sleep(std::chrono::microseconds limit) override;
    // Waits on the link's and the frontend's descriptors as the platform record names them.
    void WaitForInput(std::chrono::microseconds limit) override;
    // Waits, never busily and with no time limit, until fd is readable, serving the sysop's
    // frontends all the while as a sleep does; a hang-up signal or the sysop's Ctrl-Break (a
    // SIGINT among them) ends it first.
    [[nodiscard]] ReadableEnd WaitReadable(int fd);

private:
    // True when the wait should not begin.
    [[nodiscard]] bool HangupCutsWait();
    static constexpr std::chrono::microseconds NoDeadline = std::chrono::microseconds::max();
    [[nodiscard]] std::chrono::microseconds DeadlineAfter(std::chrono::microseconds limit);

    // Polls the descriptors (the hang-up signal's among them) until the deadline (none with
    // NoDeadline), a hang-up, or one of them is ready; with signalEnds also when another signal
    // arrives.
    [[nodiscard]] platform::WaitEnd PollUntil(std::chrono::microseconds deadline, pollfd* fds,
                                              nfds_t count, bool signalEnds);

    bool hangupSeen = false;
};

} // namespace posix
