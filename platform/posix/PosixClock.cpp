#include "platform/posix/PosixClock.h"

#include "platform/Platform.h"
#include "platform/posix/Signals.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <time.h>

namespace posix {

std::chrono::microseconds PosixClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

void PosixClock::Sleep(std::chrono::microseconds duration) {
    const auto deadline = Now() + duration;
    for (;;) {
        // A hang-up signal cuts the wait short; the next carrier check ends the run.
        if (HangupSignalled()) {
            return;
        }
        const auto left = deadline - Now();
        if (left.count() <= 0) {
            return;
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000);
        ts.tv_nsec = static_cast<long>((left.count() % 1000000) * 1000);
        nanosleep(&ts, nullptr);
    }
}

void PosixClock::WaitForInput(std::chrono::microseconds limit) {
    constexpr std::size_t MaxDescriptors = 8;
    pollfd fds[MaxDescriptors];
    nfds_t count = 0;
    const auto& host = platform::Host;
    if (host.Link != nullptr && host.Link->InputDescriptor() >= 0) {
        fds[count++] = pollfd{host.Link->InputDescriptor(), POLLIN, 0};
    }
    if (host.Local != nullptr) {
        // The local terminal and a sysop monitor (its listening socket and its client).
        std::array<int, MaxDescriptors - 1> local{};
        const std::size_t n = host.Local->InputDescriptors(local);
        for (std::size_t i = 0; i < n; ++i) {
            fds[count++] = pollfd{local[i], POLLIN, 0};
        }
    }
    if (HangupSignalled()) {
        return;
    }
    const auto ms = static_cast<int>((limit.count() + 999) / 1000);
    // EINTR from a signal returns early, which is what a hang-up wants.
    poll(fds, count, ms);
}

} // namespace posix
