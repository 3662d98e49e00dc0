/*
 * Three tools over raw descriptors: a write loop that survives partial writes, a test whether two
 * descriptors share device and inode, and a guard that moves a terminal between its saved settings
 * and raw mode. The guard reads the settings once, at construction; they are put back only if the
 * latest switch to raw succeeded.
 */
#include "platform/posix/Descriptors.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

bool SameOpenFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    std::size_t written = 0;
    return WriteAll(fd, data, size, written);
}

bool WriteAll(int fd, const void* data, std::size_t size, std::size_t& written) {
    written = 0;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that returns 0 sets no errno and makes no progress: looping on would spin, and
        // the caller would read a stale error.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        written += static_cast<std::size_t>(n);
    }
    return true;
}

RawTerminal::RawTerminal(int descriptor) : fd(descriptor) {
    terminal = tcgetattr(fd, &saved) == 0;
    TakeBack();
}

void RawTerminal::TakeBack() {
    if (!terminal) {
        return;
    }
    // Works on a copy, so that saved stays as first read, however often the terminal is lent and
    // taken back.
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = tcsetattr(fd, TCSANOW, &raw) == 0;
}

void RawTerminal::Lend() {
    if (active) {
        tcsetattr(fd, TCSANOW, &saved);
    }
}

RawTerminal::~RawTerminal() {
    // TCSANOW: waiting for output to drain could hang on a terminal that has hung up.
    if (active) {
        tcsetattr(fd, TCSANOW, &saved);
    }
}

} // namespace posix
