#include "platform/posix/Links.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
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

std::optional<int> Number(std::string_view s) {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::unique_ptr<platform::LinkDriver> OpenDoor32Link(const std::string& dropFile, bool raw,
                                                     std::string& error) {
    const int fd = open(dropFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read drop file " + dropFile + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string text(DropFileLimit, '\0');
    std::size_t got = 0;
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

    std::string_view rest = text;
    std::string_view lines[2];
    for (auto& line : lines) {
        const auto end = rest.find('\n');
        line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    const auto kind = Number(lines[0]);
    if (!kind || *kind > 2) {
        error = "drop file " + dropFile + ": line 1 must be the link kind 0, 1 or 2, not '" +
                std::string(lines[0]) + "'";
        return nullptr;
    }
    if (*kind == 0) {
        return std::make_unique<platform::NoLink>(); // a local session
    }
    const auto descriptor = Number(lines[1]);
    if (!descriptor) {
        error = "drop file " + dropFile + ": line 2 must be a descriptor number, not '" +
                std::string(lines[1]) + "'";
        return nullptr;
    }
    std::unique_ptr<BufferedLink> link =
        *kind == 1 ? SerialLinkOn(*descriptor, false, error)
                   : OpenDescriptorLink(*descriptor, raw ? Framing::Raw : Framing::Telnet, error);
    if (!link) {
        error = "drop file " + dropFile + ": " + error;
    }
    return link;
}

} // namespace posix
