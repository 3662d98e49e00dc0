#include "platform/posix/SysopSocket.h"

#include "platform/posix/UnixSocket.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace posix {
namespace {

// A few at a time, so that a flood from a monitor cannot hold the door inside one poll.
constexpr int ReadsPerPoll = 16;

constexpr std::string_view BusyLine = "trevolan: busy: another monitor is attached\n";

} // namespace

std::unique_ptr<SysopSocket> SysopSocket::Open(const std::string& path, platform::Log& log,
                                               std::string& error) {
    sockaddr_un address{};
    if (!SysopSocketAddress(path, address, error)) {
        return nullptr;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "sysop socket " + path + " exists and is not a socket";
            return nullptr;
        }
        // A stale socket refuses the connection; a door still listening takes it.
        if (const int probe = ConnectTo(address); probe >= 0) {
            close(probe);
            error = "sysop socket " + path + " is in use by another door";
            return nullptr;
        }
        const int why = errno;
        if (why != ECONNREFUSED || unlink(path.c_str()) != 0) {
            error = "cannot replace sysop socket " + path + ": " +
                    std::strerror(why != ECONNREFUSED ? why : errno);
            return nullptr;
        }
    } else if (errno != ENOENT) {
        error = "cannot use sysop socket " + path + ": " + std::strerror(errno);
        return nullptr;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "cannot create sysop socket " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Created under umask 077, so there is no moment at which another user may connect.
    const mode_t old = umask(077);
    const int bound = bind(fd, AsSockaddr(address), sizeof address);
    const int bindError = errno;
    umask(old);
    if (bound != 0) {
        close(fd);
        error = "cannot create sysop socket " + path + ": " + std::strerror(bindError);
        return nullptr;
    }
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0 || stat(path.c_str(), &st) != 0) {
        const int e = errno;
        close(fd);
        unlink(path.c_str());
        error = "cannot set up sysop socket " + path + ": " + std::strerror(e);
        return nullptr;
    }
    std::unique_ptr<SysopSocket> s(new SysopSocket(log));
    s->path = path;
    s->listener = fd;
    s->device = st.st_dev;
    s->inode = st.st_ino;
    return s;
}

SysopSocket::~SysopSocket() {
    if (client >= 0) {
        close(client);
    }
    if (listener >= 0) {
        close(listener);
        struct stat st {};
        // Only our own: a socket that another door has put there since stays.
        if (lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
            unlink(path.c_str());
        }
    }
}

std::size_t SysopSocket::InputDescriptors(std::span<int> out) const {
    std::size_t n = 0;
    if (n < out.size()) {
        out[n++] = listener;
    }
    if (client >= 0 && n < out.size()) {
        out[n++] = client;
    }
    return n;
}

void SysopSocket::Drop(const char* why) {
    close(client);
    client = -1;
    pending.clear();
    frame.reset();
    events.Write(std::string("sysop monitor ") + why);
}

void SysopSocket::Accept() {
    for (int i = 0; i < ReadsPerPoll; ++i) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (!PeerIsOwnUser(fd)) {
            close(fd);
            events.Write("sysop monitor of another user refused");
            continue;
        }
        if (client >= 0) {
            // One monitor at a time; the first one is not disturbed, the second told why.
            (void)!send(fd, BusyLine.data(), BusyLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            events.Write("second sysop monitor refused");
            continue;
        }
        client = fd;
        frame = std::make_unique<platform::FrameState>();
        keys = platform::MonitorKeyState{};
        pending.clear();
        events.Write("sysop monitor attached");
    }
}

void SysopSocket::CollectKeys(platform::KeySink& sink) {
    // The attached monitor first: one that has just left must not have its successor refused.
    ReadKeys(sink);
    Accept();
}

void SysopSocket::ReadKeys(platform::KeySink& sink) {
    for (int i = 0; i < ReadsPerPoll && client >= 0; ++i) {
        std::array<std::uint8_t, 256> bytes{};
        const ssize_t n = read(client, bytes.data(), bytes.size());
        if (n > 0) {
            platform::DecodeMonitorKeys(keys, std::span(bytes.data(), static_cast<std::size_t>(n)),
                                        sink);
            continue;
        }
        if (n == 0) {
            Drop("detached");
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Drop("connection lost");
        }
        return;
    }
}

void SysopSocket::Send() {
    std::size_t done = 0;
    while (client >= 0 && done < pending.size()) {
        const ssize_t n =
            send(client, pending.data() + done, pending.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            Drop("connection lost");
            return;
        }
    }
    pending.erase(0, done);
}

void SysopSocket::Present(base::ScreenImage& screen) {
    if (std::chrono::steady_clock::now() - lastFrame < FrameInterval) {
        screen.Dirty.fill(false); // the next frame compares cells: nothing is lost
        return;
    }
    PresentNow(screen);
}

void SysopSocket::PresentNow(base::ScreenImage& screen) {
    if (client >= 0 && !pending.empty()) {
        Send();
    }
    // A monitor still taking the last frame skips this one: the next frame compares cells with
    // what the monitor was sent, so it carries every change skipped.
    if (client >= 0 && pending.empty()) {
        platform::AppendFrame(pending, screen, *frame);
        lastFrame = std::chrono::steady_clock::now();
        Send();
    }
    screen.Dirty.fill(false);
}

void SysopSocket::Tone(int hz) {
    if (hz > 0 && client >= 0) {
        pending.push_back('\a');
        Send();
    }
}

} // namespace posix
