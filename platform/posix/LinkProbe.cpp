/*
 * Tells what a descriptor or device path is, in words for a person and a bool for whether it could
 * serve as a link, and reads a terminal's window size. The answers come from status calls alone,
 * so no input is consumed and no device is opened.
 */
#include "platform/posix/LinkProbe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

bool DescribeDescriptor(int descriptor, std::string& what) {
    // F_GETFD has no side effect and fails on a number that is no open descriptor.
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) < 0) {
        what = "not open";
        return false;
    }
    struct stat st {};
    if (fstat(descriptor, &st) != 0) {
        what = std::string("not readable: ") + std::strerror(errno);
        return false;
    }
    if (S_ISSOCK(st.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        // Being a socket is not enough: a datagram socket is described but answered with false,
        // since the link needs a byte stream.
        const bool stream =
            getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
        what = stream ? "a stream socket" : "a socket that is no stream";
        return stream;
    }
    // Asked before the character device test below, because a terminal is a character device as
    // well and would lose its name there.
    if (isatty(descriptor) != 0) {
        // ttyname may return null even for a terminal, and a null pointer must not be appended to
        // a string.
        const char* name = ttyname(descriptor);
        what = std::string("a terminal (") + (name != nullptr ? name : "?") + ")";
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        what = "a pipe";
        return true;
    }
    if (S_ISCHR(st.st_mode)) {
        what = "a character device";
        return true;
    }
    // Accepted although it has no caller behind it; the text carries the warning.
    if (S_ISREG(st.st_mode)) {
        what = "a regular file (no caller: the run would end as a lost carrier)";
        return true;
    }
    what = "neither a socket, a terminal nor a pipe";
    return false;
}

bool DescribeDevice(const std::string& device, std::string& what) {
    struct stat st {};
    // stat follows symbolic links, so a link to a device is judged by the device it leads to.
    if (stat(device.c_str(), &st) != 0) {
        what = std::string("not there: ") + std::strerror(errno);
        return false;
    }
    // access checks with the real user and group, not the effective ones.
    if (access(device.c_str(), R_OK | W_OK) != 0) {
        what = std::string("not open to the door: ") + std::strerror(errno);
        return false;
    }
    what =
        S_ISCHR(st.st_mode) ? "a character device, readable and writable" : "no character device";
    return S_ISCHR(st.st_mode);
}

std::optional<platform::WindowSize> TerminalWindow(int descriptor) {
    winsize size{};
    // The order matters: the size is asked only of a terminal, and the rows are looked at only
    // once the call has filled them in. A terminal of 25 rows and 80 columns gives {25, 80}.
    if (isatty(descriptor) == 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return platform::WindowSize{size.ws_row, size.ws_col};
}

} // namespace posix
