/*
 * Turns a drop file into the link it describes. At most 4096 bytes are read, the first two lines
 * are parsed into a kind and a descriptor, and the kind picks the driver: 0 a local session, 1 a
 * serial line, 2 a descriptor that carries telnet unless raw is asked for. A drop file that cannot
 * be opened or parsed gives a null link and a message in error.
 */
#include "platform/posix/Links.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// The first two lines are all the link needs; a drop file is a few hundred bytes.
constexpr std::size_t DropFileLimit = 4096;

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The whole text must be digits: "12x" stops short of the end, an empty line has nothing to
// convert, and "-1" converts but is refused, so -1 stays free to mean no descriptor.
std::optional<int> Number(std::string_view s) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<Door32Drop> ReadDoor32Text(std::string_view text, const std::string& dropFile,
                                         std::string& error) {
    std::string_view rest = text;
    std::string_view lines[2];
    // "2\r\n7\r\n" gives "2" and "7", the CR going with the trimmed blanks. A missing line comes
    // out empty, which Number refuses.
    for (auto& line : lines) {
        const auto end = rest.find('\n');
        line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    const auto kind = Number(lines[0]);
    if (!kind || *kind > 2) {
        error = "drop file " + dropFile + ": line 1 must be the link kind 0, 1 or 2, not '" +
                std::string(lines[0]) + "'";
        return std::nullopt;
    }
    if (*kind == 0) {
        return Door32Drop{0, -1};
    }
    const auto descriptor = Number(lines[1]);
    if (!descriptor) {
        error = "drop file " + dropFile + ": line 2 must be a descriptor number, not '" +
                std::string(lines[1]) + "'";
        return std::nullopt;
    }
    return Door32Drop{*kind, *descriptor};
}

std::unique_ptr<platform::LinkDriver> OpenDoor32Link(const std::string& dropFile, bool raw,
                                                     std::string& error) {
    // Non-blocking, so that a FIFO in its place cannot hold the start up.
    const int fd = open(dropFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read drop file " + dropFile + ": " + std::strerror(errno);
        return nullptr;
    }
    // Checks the descriptor already open, not the path, so the file tested is the file read.
    if (struct stat st{}; fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "cannot read drop file " + dropFile + ": not a regular file";
        return nullptr;
    }
    std::string text(DropFileLimit, '\0');
    std::size_t got = 0;
    // One read may bring less than the file holds, so reading goes on until the buffer is full or
    // a read brings nothing more.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);

    const auto drop = ReadDoor32Text(text, dropFile, error);
    if (!drop) {
        return nullptr;
    }
    if (drop->Kind == 0) {
        return std::make_unique<platform::NoLink>(); // a local session
    }
    std::unique_ptr<BufferedLink> link =
        drop->Kind == 1
            ? SerialLinkOn(drop->Descriptor, false, error)
            : OpenDescriptorLink(drop->Descriptor, raw ? Framing::Raw : Framing::Telnet, error);
    // ReadDoor32Text names the drop file in its own messages; one from opening the link gets the
    // name here.
    if (!link) {
        error = "drop file " + dropFile + ": " + error;
    }
    return link;
}

} // namespace posix
