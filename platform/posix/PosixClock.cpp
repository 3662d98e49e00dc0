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
    // Nanoseconds are cut, not rounded: 5 s and 1,234,567 ns give 5,001,234 microseconds.
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

bool PosixClock::HangupCutsWait() {
    if (!HangupSignalled()) {
        return false;
    }
    // The first wait to notice the signal only reports it, leaving its caller the chance to end
    // the run; the flag stays set, so the next wait goes on to the exit below.
    if (!hangupSeen) {
        hangupSeen = true;
        return true;
    }
    if (platform::Host.Events != nullptr) {
        platform::Host.Events->Write("hang-up signal: carrier lost");
    }
    // Must not return: the function has no value to give after it.
    platform::EndProgram(6);
}

namespace {

constexpr std::size_t MaxDescriptors = 10;

// The hang-up signal's wake-up, the wait's own descriptor when it has one (the caller's input, a
// listening socket), the caller's line while output waits for its room, and the frontend's: the
// local terminal, a sysop monitor (its listening socket and its client), the interrupt signal's
// wake-up.
nfds_t WaitSet(std::array<pollfd, MaxDescriptors>& fds, int own, int room = -1) {
    nfds_t count = 0;
    fds[count++] = pollfd{HangupDescriptor(), POLLIN, 0};
    if (own >= 0) {
        fds[count++] = pollfd{own, POLLIN, 0};
    }
    if (room >= 0) {
        fds[count++] = pollfd{room, POLLOUT, 0};
    }
    const auto& host = platform::Host;
    if (host.Local != nullptr) {
        std::array<int, MaxDescriptors - 2> local{};
        const std::size_t n = host.Local->InputDescriptors(local);
        for (std::size_t i = 0; i < n; ++i) {
            fds[count++] = pollfd{local[i], POLLIN, 0};
        }
    }
    return count;
}

} // namespace

namespace {

int LinkDescriptor() {
    const auto* link = platform::Host.Link;
    return link != nullptr ? link->InputDescriptor() : -1;
}

int LinkRoomDescriptor() {
    const auto* link = platform::Host.Link;
    return link != nullptr ? link->RoomDescriptor() : -1;
}

} // namespace

std::chrono::microseconds PosixClock::DeadlineAfter(std::chrono::microseconds limit) {
    // A fixed end time lets PollUntil start over without stretching the wait: 50 ms interrupted
    // after 20 has 30 left. NoTimeLimit is mapped apart so that nothing is added to it.
    return limit == platform::NoTimeLimit ? NoDeadline : Now() + limit;
}

platform::WaitEnd PosixClock::Sleep(std::chrono::microseconds limit) {
    std::array<pollfd, MaxDescriptors> fds{};
    const int link = LinkDescriptor();
    const int room = LinkRoomDescriptor();
    const nfds_t count = WaitSet(fds, link, room);
    const platform::WaitEnd end = PollUntil(DeadlineAfter(limit), fds.data(), count, false);
    const nfds_t linkEntries = (link >= 0 ? 1 : 0) + (room >= 0 ? 1 : 0);
    for (nfds_t i = 1; end == platform::WaitEnd::Sysop && i <= linkEntries; ++i) {
        if (fds[i].revents != 0) {
            return platform::WaitEnd::Caller;
        }
    }
    return end;
}

void PosixClock::WaitForInput(std::chrono::microseconds limit) {
    std::array<pollfd, MaxDescriptors> fds{};
    const nfds_t count = WaitSet(fds, LinkDescriptor(), LinkRoomDescriptor());
    // Another signal's wake-up (a resized terminal) ends a key poll too.
    (void)PollUntil(DeadlineAfter(limit), fds.data(), count, true);
}

namespace {

// Hands the sysop's keys on to the keyboard queue, noting a Ctrl-Break.
class BreakWatch final : public platform::KeySink {
public:
    // The queue is borrowed and may be null; a Ctrl-Break is then still noted while the keys are
    // dropped.
    explicit BreakWatch(platform::KeySink* queue) : next(queue) {}
    void PushKey(std::uint8_t code) override {
        if (next != nullptr) {
            next->PushKey(code);
        }
    }
    void PushExtended(std::uint8_t scan) override {
        if (next != nullptr) {
            next->PushExtended(scan);
        }
    }
    void PushCtrlBreak() override {
        Pressed = true;
        if (next != nullptr) {
            next->PushCtrlBreak();
        }
    }
    bool Pressed = false;

private:
    platform::KeySink* next;
};

} // namespace

// Needs a valid fd, since fds[1] is taken to be its entry. Frontend activity does not end the
// wait; it is served and the poll begins again.
ReadableEnd PosixClock::WaitReadable(int fd) {
    for (;;) {
        // Built anew each time: a monitor that has just attached is polled too.
        std::array<pollfd, MaxDescriptors> fds{};
        const nfds_t count = WaitSet(fds, fd);
        if (PollUntil(NoDeadline, fds.data(), count, false) == platform::WaitEnd::Hangup) {
            return ReadableEnd::Hangup;
        }
        // Any event counts, an error or hang-up on fd included, so the read or accept that follows
        // finds out which.
        if (fds[1].revents != 0) {
            return ReadableEnd::Ready;
        }
        BreakWatch keys(platform::Host.Keys);
        // The frontends have to take their input here, or poll would report the same descriptors
        // ready at once on each round.
        platform::ServeFrontends(&keys);
        if (keys.Pressed) {
            return ReadableEnd::CtrlBreak;
        }
    }
}

platform::WaitEnd PosixClock::PollUntil(std::chrono::microseconds deadline, pollfd* fds,
                                        nfds_t count, bool signalEnds) {
    for (;;) {
        if (HangupCutsWait()) {
            return platform::WaitEnd::Hangup;
        }
        const bool forever = deadline == NoDeadline;
        const auto left = deadline - Now();
        // Tested before polling, so a limit of zero ends here without a look at the descriptors.
        if (!forever && left.count() <= 0) {
            return platform::WaitEnd::Time;
        }
        timespec ts{};
        // Split for ppoll: 1,500,250 microseconds become 1 s and 500,250,000 ns. Without a
        // deadline these values go unused, as ppoll gets a null timeout.
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000);
        ts.tv_nsec = static_cast<long>((left.count() % 1000000) * 1000);
        const int ready = ppoll(fds, count, forever ? nullptr : &ts, nullptr);
        // Without signalEnds an interrupted poll goes round again, where the hang-up and the time
        // left are checked anew.
        if (ready < 0 && signalEnds) {
            return platform::WaitEnd::Sysop;
        }
        if (ready > 0) {
            // The hang-up pipe is the first: its wake-up is seen by the check above.
            for (nfds_t i = 1; i < count; ++i) {
                if (fds[i].revents != 0) {
                    return platform::WaitEnd::Sysop;
                }
            }
        }
    }
}

} // namespace posix
