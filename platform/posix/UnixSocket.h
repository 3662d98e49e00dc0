// The sysop socket's address and peer rules, shared by the door that listens and the monitor
// client that attaches.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace posix {

// The address for path; false with a one-line reason when the path cannot be one.
[[nodiscard]] bool SysopSocketAddress(const std::string& path, sockaddr_un& address,
                                      std::string& error);

// A connected close-on-exec stream socket, or -1 with errno set.
[[nodiscard]] int ConnectTo(sockaddr_un& address);

// The socket calls take the generic address type; sockaddr_un is laid out to be one.
[[nodiscard]] sockaddr* AsSockaddr(sockaddr_un& address);

// True when the process at the other end runs as this process's own user.
[[nodiscard]] bool PeerIsOwnUser(int fd);

} // namespace posix
