#include "platform/posix/BufferedLink.h"

#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/Host.h"
#include "platform/posix/Signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h> // SIOCOUTQNSD
#endif

namespace posix {
namespace {

#ifdef POLLRDHUP
constexpr short PeerClosed = POLLRDHUP;
#else
constexpr short PeerClosed = 0;
#endif

// Queued output beyond this is written at once, as a full transmit buffer makes a sender wait.
constexpr std::size_t TransmitBufferSize = 64 * 1024;

// Reads one read-ahead may make while they bring only telnet commands: a client that sends
// nothing else must not keep the door from its poll, where a hang-up is acted on.
constexpr int ReadsPerReadAhead = 16;

// Bytes the line may hold that the caller has not taken yet. A socket's send buffer otherwise
// grows to megabytes and a pipe holds 64 KB: they would take a whole screen file at once, the
// door would go on to the next prompt, and a stop key or a hot-key act on a screen that a slow
// caller is still to see for seconds.
constexpr int UnsentLimit = 16 * 1024;

// A line that took nothing at the last try is tried again by a key poll after this long, so that
// a caller who sends but does not read costs no write per key; a wait that reports room tries at
// once.
constexpr std::chrono::milliseconds RetryAfter{1};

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
    LimitUnsent();
}

void BufferedLink::LimitUnsent() {
    socklen_t size = sizeof keptUnsentLimit;
    if (socketOutput) {
        // In flight does not count on TCP, so a fast caller's throughput is not cut; a local
        // socket counts what its peer has not read against its send buffer, which the kernel
        // doubles for its own overhead.
        if (getsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &keptUnsentLimit, &size) == 0) {
            if (setsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &UnsentLimit,
                           sizeof UnsentLimit) == 0) {
                pacing = Pacing::TcpUnsent;
            }
            return;
        }
        const int half = UnsentLimit / 2;
        if (getsockopt(output, SOL_SOCKET, SO_SNDBUF, &keptUnsentLimit, &size) == 0 &&
            keptUnsentLimit > UnsentLimit &&
            setsockopt(output, SOL_SOCKET, SO_SNDBUF, &half, sizeof half) == 0) {
            pacing = Pacing::SendBuffer;
        }
        return;
    }
#ifdef F_SETPIPE_SZ
    struct stat st {};
    if (fstat(output, &st) == 0 && S_ISFIFO(st.st_mode)) {
        keptUnsentLimit = fcntl(output, F_GETPIPE_SZ);
        if (keptUnsentLimit > UnsentLimit && fcntl(output, F_SETPIPE_SZ, UnsentLimit) >= 0) {
            pacing = Pacing::PipeSize;
        }
    }
#endif
    // A terminal's own buffer is small already: a pseudo-terminal holds about 12 KB on Linux,
    // a serial port 4 KB.
}

void BufferedLink::RestoreUnsentLimit() {
    switch (pacing) {
    case Pacing::None: break;
    case Pacing::TcpUnsent:
        setsockopt(output, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &keptUnsentLimit,
                   sizeof keptUnsentLimit);
        break;
    case Pacing::SendBuffer: {
        const int half = keptUnsentLimit / 2;
        setsockopt(output, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
        break;
    }
    case Pacing::PipeSize:
#ifdef F_SETPIPE_SZ
        (void)fcntl(output, F_SETPIPE_SZ, keptUnsentLimit);
#endif
        break;
    }
    pacing = Pacing::None;
}

BufferedLink::~BufferedLink() {
    Drain();
    // A host's descriptor goes on with the host as the host had it.
    if (!owned) {
        RestoreUnsentLimit();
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
    std::size_t left = pending.size() - pendingStart;
    const std::uint8_t* data = pending.data() + pendingStart;
#ifdef SIOCOUTQNSD
    if (pacing == Pacing::TcpUnsent) {
        // The low mark only stops a send that needs a new segment buffer, and those take up to
        // 64 KB: what the socket has not sent yet is asked, so that it holds no more than the
        // limit.
        int unsent = 0;
        if (ioctl(output, SIOCOUTQNSD, &unsent) == 0) {
            if (unsent >= UnsentLimit) {
                errno = EAGAIN;
                return false;
            }
            left = std::min(left, static_cast<std::size_t>(UnsentLimit - unsent));
        }
    }
#endif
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
    // After a hang-up nothing more reaches the caller: what the line did not take is dropped.
    if (pendingStart == pending.size() || !Live()) {
        pending.clear();
        pendingStart = 0;
        blocked = false;
        return;
    }
    if (HangupSignalled()) {
        MarkLost("hang-up signal");
        return;
    }
    using Steady = std::chrono::steady_clock;
    const auto now = Steady::now();
    lastTry = now;
    bool progress = false;
    {
        std::optional<NonBlockingWhile> nonBlocking;
        if (!socketOutput) {
            nonBlocking.emplace(output, outputFlags);
        }
        while (pendingStart < pending.size()) {
            if (WritePending()) {
                progress = true;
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
            break;
        }
    }
    if (pendingStart == pending.size()) {
        pending.clear();
        pendingStart = 0;
        blocked = false;
        return;
    }
    // The rest waits for the line's room, which a wait watches for.
    if (!blocked || progress) {
        blocked = true;
        blockedSince = now;
        return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - blockedSince);
    if (waited >= stallLimit) {
        MarkLost("the caller took no bytes for " + std::to_string(waited.count()) + " ms");
    }
}

void BufferedLink::Drain() {
    using Steady = std::chrono::steady_clock;
    for (;;) {
        Flush();
        if (Unsent() == 0 || !Live()) {
            return;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - blockedSince);
        pollfd ready{output, POLLOUT, 0};
        (void)PollUnlessHangup(
            &ready, 1, static_cast<int>(std::max<std::int64_t>(0, (stallLimit - waited).count())));
    }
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
    if (!Live()) {
        return platform::NoTimeLimit;
    }
    std::chrono::microseconds due = platform::NoTimeLimit;
    const int minutes = platform::Host.Options.IdleLimitMinutes;
    if (minutes > 0 && idleClockStarted) {
        due = lastInput + std::chrono::minutes(minutes);
    }
    if (blocked && platform::Host.Time != nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            blockedSince + stallLimit - std::chrono::steady_clock::now());
        due = std::min(due, platform::Host.Time->Now() + std::max(left, decltype(left){0}));
    }
    return due;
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
            // The caller's end is seen before what the socket still holds: a caller who floods
            // and hangs up leaves megabytes that would hold the end up for seconds.
            pollfd p{input, static_cast<short>(POLLIN | PeerClosed), 0};
            const int ready = poll(&p, 1, 0);
            if (ready == 0 || (ready < 0 && errno == EINTR)) {
                return;
            }
            // An error (a reset) is read below, for its reason.
            if (ready > 0 && (p.revents & POLLERR) == 0 &&
                (p.revents & (PeerClosed | POLLHUP | POLLNVAL)) != 0) {
                MarkLost((p.revents & POLLNVAL) != 0 ? "input descriptor closed" : "end of input");
                return;
            }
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
    if (!blocked || std::chrono::steady_clock::now() - lastTry >= RetryAfter) {
        Flush();
    }
    if (lostReason.empty() && HangupSignalled()) {
        MarkLost("hang-up signal");
    }
    if (Live() && receivedStart == receivedEnd) {
        ReadAhead();
    }
    // Bytes that wait came from the caller, so the idle limit is not asked while they do.
    if (Live() && receivedStart == receivedEnd) {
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
    Drain();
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
    // What the line takes at once: a caller who does not read must not hold the hang-up up.
    Flush();
    if (!hungUp) {
        hungUp = true;
        HangUpLine();
    }
}

} // namespace posix
