// What an entry that is there but no regular file is, in the host's words, for the sysop to learn
// why the door passed it over.
#include "platform/posix/PosixFileView.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

[[nodiscard]] std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

} // namespace

std::string PosixFileView::NonFileKind(std::string_view dosPath) {
    const auto host = HostPath(dosPath);
    if (!host) {
        return {};
    }
    struct stat st {};
    if (stat(host->c_str(), &st) == 0) {
        return S_ISREG(st.st_mode) ? std::string{} : KindOf(st.st_mode);
    }
    const int error = errno;
    if (lstat(host->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return {};
    }
    if (error == ELOOP) {
        return "a symbolic link loop";
    }
    std::array<char, 4096> target{};
    const ssize_t n = readlink(host->c_str(), target.data(), target.size() - 1);
    const std::string to =
        n > 0 ? " to " + std::string(target.data(), static_cast<std::size_t>(n)) : std::string{};
    if (error == ENOENT || error == ENOTDIR) {
        return "a symbolic link" + to + ", which does not exist";
    }
    return "a symbolic link" + to + " that cannot be followed";
}

} // namespace posix
