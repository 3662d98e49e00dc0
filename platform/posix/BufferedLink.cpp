#include "platform/posix/BufferedLink.h"

#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/Host.h"
#include "platform/posix/Signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// Queued output beyond this is written at once, as a full transmit buffer makes a sender wait.
constexpr std::size_t TransmitBufferSize = 64 * 1024;

// Reads one read-ahead may make while they bring only telnet commands: a client that sends
// nothing else must not keep the door from its poll, where a hang-up is acted on.
constexpr int ReadsPerReadAhead = 16;

// Bytes a TCP socket may hold that it has not sent yet. Its send buffer otherwise grows to
// megabytes and takes a whole screen file at once: the door would go on to the next prompt, and
// a stop key or a hot-key act on a screen that a slow caller is still to see for seconds.
constexpr int UnsentLimit = 16 * 1024;

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Two descriptors on the same pipe, terminal or file.
bool SameFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Non-blocking for the length of one flush only, so that a child program handed the same
// descriptor finds it as the host left it.
class NonBlockingWhile {
public:
    NonBlockingWhile(int descriptor, int flags) : fd(descriptor), original(flags) {
        if ((original & O_NONBLOCK) == 0) {
            fcntl(fd, F_SETFL, original | O_NONBLOCK);
        }
    }
    ~NonBlockingWhile() {
        if ((original & O_NONBLOCK) == 0) {
            fcntl(fd, F_SETFL, original);
        }
    }
    NonBlockingWhile(const NonBlockingWhile&) = delete;
    NonBlockingWhile& operator=(const NonBlockingWhile&) = delete;

private:
    int fd;
    int original;
};

} // namespace

BufferedLink::BufferedLink(int inputDescriptor, int outputDescriptor, Framing kind, bool owns)
    : input(inputDescriptor), output(outputDescriptor), framing(kind), owned(owns) {
    socketInput = IsSocket(input);
    socketOutput = input == output ? socketInput : IsSocket(output);
    const int flags = fcntl(output, F_GETFL);
    outputFlags = flags < 0 ? 0 : flags;
    pending.reserve(TransmitBufferSize);
    // Not a TCP socket (a local socket, a pipe, a terminal): its own buffer is small already.
    socklen_t size = sizeof keptUnsentLimit;
    unsentLimitSet =
        socketOutput &&
        getsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &keptUnsentLimit, &size) == 0 &&
        setsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &UnsentLimit, sizeof UnsentLimit) == 0;
}

BufferedLink::~BufferedLink() {
    Flush();
    // A host's socket goes on with the host as the host had it.
    if (unsentLimitSet && !owned) {
        setsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &keptUnsentLimit,
                   sizeof keptUnsentLimit);
    }
    if (owned) {
        close(input);
        if (output != input) {
            close(output);
        }
    }
}

bool BufferedLink::Carries(int descriptor) const {
    return SameOpenFile(descriptor, input) || SameOpenFile(descriptor, output);
}

void BufferedLink::MarkLost(std::string reason) {
    if (!lostReason.empty()) {
        return;
    }
    lostReason = std::move(reason);
    pending.clear();
    pendingStart = 0;
    if (platform::Host.Events != nullptr) {
        platform::Host.Events->Write("link lost: " + lostReason);
    }
}

void BufferedLink::Transmit(std::span<const std::uint8_t> bytes) {
    if (!Live()) {
        return;
    }
    if (framing == Framing::Telnet) {
        platform::AppendTelnetData(bytes, pending);
    } else {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    }
    if (pending.size() - pendingStart >= TransmitBufferSize) {
        Flush();
    }
}

bool BufferedLink::WritePending() {
    const std::size_t left = pending.size() - pendingStart;
    const std::uint8_t* data = pending.data() + pendingStart;
    ++writeCalls;
    const ssize_t n = socketOutput ? send(output, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : write(output, data, left);
    if (n > 0) {
        pendingStart += static_cast<std::size_t>(n);
        return true;
    }
    return false;
}

void BufferedLink::Flush() {
    if (pendingStart == pending.size() || !lostReason.empty()) {
        pending.clear();
        pendingStart = 0;
        return;
    }
    std::optional<NonBlockingWhile> nonBlocking;
    if (!socketOutput) {
        nonBlocking.emplace(output, outputFlags);
    }
    using Steady = std::chrono::steady_clock;
    auto lastProgress = Steady::now();
    while (pendingStart < pending.size()) {
        if (HangupSignalled()) {
            MarkLost("hang-up signal");
            return;
        }
        if (WritePending()) {
            lastProgress = Steady::now();
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            MarkLost(ErrorText("write", error)); // EPIPE, ECONNRESET, EIO: the caller is gone
            return;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - lastProgress);
        if (waited >= stallLimit) {
            MarkLost("the caller took no bytes for " + std::to_string(waited.count()) + " ms");
            return;
        }
        pollfd ready{output, POLLOUT, 0};
        (void)PollUnlessHangup(&ready, 1, static_cast<int>((stallLimit - waited).count()));
    }
    pending.clear();
    pendingStart = 0;
}

void BufferedLink::NoteInputTime() {
    if (platform::Host.Time != nullptr) {
        lastInput = platform::Host.Time->Now();
        idleClockStarted = true;
    }
}

void BufferedLink::CheckIdleLimit() {
    const int minutes = platform::Host.Options.IdleLimitMinutes;
    if (minutes <= 0 || platform::Host.Time == nullptr) {
        return;
    }
    if (!idleClockStarted) {
        NoteInputTime();
        return;
    }
    if (platform::Host.Time->Now() - lastInput >= std::chrono::minutes(minutes)) {
        EndIdleCall(minutes);
    }
}

void BufferedLink::EndIdleCall(int minutes) {
    const std::string span = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    // A caller who is still there learns why the line goes: one line, sent as far as the line
    // takes it now, for a caller who is gone must not hold the end up.
    const std::string notice = "\r\nNo key pressed for " + span + ": hanging up.\r\n";
    Transmit(std::vector<std::uint8_t>(notice.begin(), notice.end()));
    (void)WritePending();
    MarkLost("no byte from the caller for " + span);
}

std::chrono::microseconds BufferedLink::IdleDeadline() const {
    const int minutes = platform::Host.Options.IdleLimitMinutes;
    if (minutes <= 0 || !idleClockStarted || !Live()) {
        return platform::NoTimeLimit;
    }
    return lastInput + std::chrono::minutes(minutes);
}

bool BufferedLink::KnownLost() {
    if (lostReason.empty() && HangupSignalled()) {
        MarkLost("hang-up signal");
    }
    return !lostReason.empty();
}

void BufferedLink::ReadAhead() {
    receivedStart = 0;
    receivedEnd = 0;
    for (int reads = 0; reads < ReadsPerReadAhead; ++reads) {
        if (HangupSignalled()) {
            MarkLost("hang-up signal");
            return;
        }
        ssize_t n = 0;
        if (socketInput) {
            n = recv(input, received.data(), received.size(), MSG_DONTWAIT);
        } else {
            pollfd p{input, POLLIN, 0};
            const int ready = poll(&p, 1, 0);
            if (ready == 0 || (ready < 0 && errno == EINTR)) {
                return;
            }
            if (ready > 0 && (p.revents & POLLNVAL) != 0) {
                MarkLost("input descriptor closed");
                return;
            }
            n = read(input, received.data(), received.size());
        }
        if (n == 0) {
            MarkLost("end of input");
            return;
        }
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue; // a signal: the next pass looks at the hang-up flag
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                MarkLost(ErrorText("read", error)); // EIO, ECONNRESET
            }
            return;
        }
        NoteInputTime();
        std::size_t kept = static_cast<std::size_t>(n);
        if (framing == Framing::Telnet) {
            // The answers to the client's options go out behind what is queued, at once.
            const std::size_t queued = pending.size();
            kept = platform::FilterTelnetInput(
                telnet, std::span<std::uint8_t>(received.data(), kept), pending);
            if (pending.size() != queued) {
                Flush();
            }
        }
        receivedEnd = kept;
        if (kept > 0 || !socketInput) {
            return; // a read that held only telnet commands on a socket: look for more
        }
    }
}

platform::LineStatus BufferedLink::Status() {
    polled = true;
    Flush();
    if (lostReason.empty() && HangupSignalled()) {
        MarkLost("hang-up signal");
    }
    if (Live() && receivedStart == receivedEnd) {
        ReadAhead();
    }
    if (Live()) {
        CheckIdleLimit();
    }
    const bool carrier = Live() && LineCarrier();
    return {receivedStart < receivedEnd, carrier};
}

std::uint8_t BufferedLink::Receive() {
    if (receivedStart == receivedEnd && Live()) {
        ReadAhead();
    }
    if (receivedStart == receivedEnd) {
        return 0;
    }
    return received[receivedStart++];
}

platform::LentLink BufferedLink::LendToChild() {
    Flush();
    platform::LentLink lent;
    lent.Streams = {0, 1, 2};
    if (Live()) {
        lent.Descriptor = input;
        lent.PortNumber = input;
        lent.Line = {input, output};
    }
    return lent;
}

void BufferedLink::TakeBackFromChild() {
    if (idleClockStarted) {
        NoteInputTime();
    }
}

void BufferedLink::HangUpLine() {
    if (socketInput || socketOutput) {
        for (const int fd : {input, output}) {
            shutdown(fd, SHUT_RDWR); // a copy the host keeps cannot hold the call up
        }
        return;
    }
    // A pipe or a terminal has no hang-up of its own: the host reads the end of the stream once
    // the last descriptor on it is closed, so every one of the door's goes, its standard streams
    // on the same pipe or terminal included. /dev/null takes their numbers, so that nothing
    // opened later lands on a standard stream.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        return;
    }
    std::vector<int> targets{input, output};
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (SameFile(fd, input) || SameFile(fd, output)) {
            targets.push_back(fd);
        }
    }
    for (const int fd : targets) {
        while (dup2(null, fd) < 0 && errno == EINTR) {
        }
    }
    close(null);
}

void BufferedLink::DropDtr() {
    Flush();
    if (!hungUp) {
        hungUp = true;
        HangUpLine();
    }
}

} // namespace posix
