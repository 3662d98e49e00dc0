/*
 * Builds the sysop socket's address, connects to it and checks who is at the other end, with
 * failures handed back as return values for the caller to deal with.
 */
#include "platform/posix/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

bool SysopSocketAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // A path of exactly the field's size is refused too, because the copy below includes the
    // terminating zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "sysop socket path '" + path + "' is empty or too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectTo(sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, AsSockaddr(address), sizeof address) != 0) {
        // close may change errno, and the caller is promised connect's reason.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

sockaddr* AsSockaddr(sockaddr_un& address) {
    void* raw = &address;
    return static_cast<sockaddr*>(raw);
}

bool PeerIsOwnUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // If the credentials cannot be read, the answer is no.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

} // namespace posix
