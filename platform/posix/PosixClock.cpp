#include "platform/posix/PosixClock.h"

#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/Signals.h"

#include <array>
#include <poll.h>
#include <time.h>

namespace posix {

std::chrono::microseconds PosixClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

bool PosixClock::HangupCutsWait() {
    if (!HangupSignalled()) {
        return false;
    }
    if (!hangupSeen) {
        hangupSeen = true;
        return true;
    }
    if (platform::Host.Events != nullptr) {
        platform::Host.Events->Write("hang-up signal: carrier lost");
    }
    platform::EndProgram(6);
}

void PosixClock::Sleep(std::chrono::microseconds duration) {
    pollfd hangup{HangupDescriptor(), POLLIN, 0};
    PollUntil(Now() + duration, &hangup, 1, false);
}

void PosixClock::WaitForInput(std::chrono::microseconds limit) {
    constexpr std::size_t MaxDescriptors = 9;
    pollfd fds[MaxDescriptors];
    nfds_t count = 0;
    fds[count++] = pollfd{HangupDescriptor(), POLLIN, 0};
    const auto& host = platform::Host;
    if (host.Link != nullptr && host.Link->InputDescriptor() >= 0) {
        fds[count++] = pollfd{host.Link->InputDescriptor(), POLLIN, 0};
    }
    if (host.Local != nullptr) {
        // The local terminal, a sysop monitor (its listening socket and its client), the
        // interrupt signal's wake-up.
        std::array<int, MaxDescriptors - 2> local{};
        const std::size_t n = host.Local->InputDescriptors(local);
        for (std::size_t i = 0; i < n; ++i) {
            fds[count++] = pollfd{local[i], POLLIN, 0};
        }
    }
    PollUntil(Now() + limit, fds, count, true);
}

void PosixClock::PollUntil(std::chrono::microseconds deadline, pollfd* fds, nfds_t count,
                           bool anyWakeEnds) {
    for (;;) {
        if (HangupCutsWait()) {
            return;
        }
        const auto left = deadline - Now();
        if (left.count() <= 0) {
            return;
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000);
        ts.tv_nsec = static_cast<long>((left.count() % 1000000) * 1000);
        // Another signal's EINTR returns early too, which a key poll wants and a sleep does not.
        if (ppoll(fds, count, &ts, nullptr) != 0 && anyWakeEnds) {
            return;
        }
    }
}

} // namespace posix
