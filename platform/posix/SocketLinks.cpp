/*
 * Turns a TCP connection into a BufferedLink, by waiting for one caller on a listening socket or
 * by connecting out. ListenForCaller returns a descriptor that AcceptCaller takes over and closes
 * on each of its ways out, so a listener serves a single caller. Listening and connecting both try
 * the resolved addresses in order until one works, and report the reason of the last that failed.
 * A hang-up signal ends the wait for a caller and the wait for a connection.
 */
#include "platform/posix/Links.h"

#include "platform/Telnet.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/Signals.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {
namespace {

// Counts for each address tried, not for the whole call: a host with two silent addresses can take
// 30 seconds.
constexpr std::chrono::seconds ConnectLimit{15};

// A colon in the host means an IPv6 address, which needs brackets to keep the port apart: "::1"
// with 2323 gives "[::1]:2323", "localhost" gives "localhost:2323".
std::string Endpoint(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

// The door gathers its output itself; small writes such as an echoed key go out at once.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Owns what getaddrinfo allocated, so that each early return frees it. Copying is off because two
// owners would free the same list twice.
struct AddressList {
    addrinfo* First = nullptr;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (First != nullptr) {
            freeaddrinfo(First);
        }
    }
};

bool Resolve(const std::string& host, int port, bool passive, AddressList& list,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type, and datagram
    // entries are no use here.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list.First);
    if (rc != 0) {
        // getaddrinfo returns codes of its own, which strerror would misread.
        error = "cannot resolve " + Endpoint(host, port) + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

// Waits until the descriptor is ready for the events; false when a hang-up signal or the time
// limit came first (a negative limit waits for ever).
bool WaitReady(int fd, short events, std::chrono::milliseconds limit) {
    using Steady = std::chrono::steady_clock;
    // Taken once, before the loop, so that an interrupted poll does not start the limit afresh:
    // woken after 4 of 15 seconds, the next round waits 11.
    const auto start = Steady::now();
    for (;;) {
        if (HangupSignalled()) {
            return false;
        }
        int wait = -1;
        if (limit.count() >= 0) {
            const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Steady::now() - start);
            if (left.count() <= 0) {
                return false;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd ready{fd, events, 0};
        // An error or hang-up on the descriptor also sets revents, so true means that something
        // happened, not that it went well.
        if (PollUnlessHangup(&ready, 1, wait) > 0 && ready.revents != 0) {
            return true;
        }
    }
}

} // namespace

int ListenForCaller(const std::string& address, int port, std::string& error) {
    AddressList list;
    if (!Resolve(address, port, true, list, error)) {
        return -1;
    }
    int lastError = 0;
    for (const addrinfo* a = list.First; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        const int on = 1;
        // Lets the port be bound again while connections of an earlier run still linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            return fd;
        }
        // Saved before close, which may overwrite errno.
        lastError = errno;
        close(fd);
    }
    error = "cannot listen on " + Endpoint(address, port) + ": " + std::strerror(lastError);
    return -1;
}

std::unique_ptr<BufferedLink> AcceptCaller(int listener, std::string& error) {
    int fd = -1;
    while (fd < 0) {
        // A sysop may watch the waiting node, and end the wait with Ctrl-Break.
        PosixClock clock;
        const ReadableEnd end = clock.WaitReadable(listener);
        if (end != ReadableEnd::Ready) {
            error = end == ReadableEnd::Hangup ? "hang-up signal while waiting for a caller"
                                               : "Ctrl-Break while waiting for a caller";
            close(listener);
            return nullptr;
        }
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // These errors mean only that no caller was there to take after all, as when one gave up
        // between the wait and the accept; the loop then waits again.
        if (fd < 0 && errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            error = std::string("cannot accept a caller: ") + std::strerror(errno);
            close(listener);
            return nullptr;
        }
    }
    // From here on the port is free and further callers are refused.
    close(listener);
    NoDelay(fd);
    auto link = std::make_unique<BufferedLink>(fd, fd, Framing::Telnet, true);
    // Commands, not data: they go out as they are, before the door's first byte.
    const int sent = static_cast<int>(
        send(fd, platform::TelnetGreeting, sizeof platform::TelnetGreeting, MSG_NOSIGNAL));
    (void)sent; // a caller already gone shows as a lost carrier at the first poll
    return link;
}

std::unique_ptr<BufferedLink> ConnectTcp(const std::string& host, int port, Framing framing,
                                         std::string& error) {
    AddressList list;
    if (!Resolve(host, port, false, list, error)) {
        return nullptr;
    }
    int lastError = ECONNREFUSED;
    for (const addrinfo* a = list.First; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and WaitReady can apply
        // the time limit and notice a hang-up.
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            if (WaitReady(fd, POLLOUT, ConnectLimit)) {
                // A writable socket says only that the attempt has ended; SO_ERROR tells whether
                // it succeeded.
                int soError = 0;
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
                // The shared failure path below reads errno, so the outcome of the wait is put
                // there.
                errno = soError;
            } else {
                errno = HangupSignalled() ? EINTR : ETIMEDOUT;
            }
        }
        if (rc == 0) {
            // Non-blocking mode served the connect alone; the other status flags are kept.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            NoDelay(fd);
            return std::make_unique<BufferedLink>(fd, fd, framing, true);
        }
        lastError = errno;
        close(fd);
    }
    error = "cannot connect to " + Endpoint(host, port) + ": " + std::strerror(lastError);
    return nullptr;
}

} // namespace posix
