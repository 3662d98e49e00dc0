#include "platform/posix/PosixClock.h"

#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "platform/posix/Signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <time.h>

namespace posix {
namespace {

// No single wait is longer, so that a signal arriving just before one begins is seen in time.
constexpr std::chrono::microseconds WaitSlice{100000};

} // namespace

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
    const auto deadline = Now() + duration;
    for (;;) {
        if (HangupCutsWait()) {
            return;
        }
        const auto left = std::min(deadline - Now(), WaitSlice);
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
    const auto deadline = Now() + limit;
    for (;;) {
        if (HangupCutsWait()) {
            return;
        }
        const auto left = std::min(deadline - Now(), WaitSlice);
        if (left.count() <= 0) {
            return;
        }
        // EINTR from a signal returns early, which is what a hang-up wants.
        if (poll(fds, count, static_cast<int>((left.count() + 999) / 1000)) != 0) {
            return;
        }
    }
}

} // namespace posix
