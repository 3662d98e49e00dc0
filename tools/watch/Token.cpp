#include "tools/watch/Token.h"

#include "platform/posix/Descriptors.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {
namespace {

constexpr std::string_view MakeOne =
    "od -An -tx1 -N32 /dev/urandom | tr -d ' \\n' > FILE makes one";

std::string ModeText(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

// What is wrong with a file or folder that keeps the token, or nothing: it must be the tool's
// own user's (or root's, which may read it anyway) and closed to everyone else.
std::string Exposed(const struct stat& st, const std::string& path, const char* what) {
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return "the " + std::string(what) + " " + path + " belongs to user " +
               std::to_string(st.st_uid) + ", who may read the token: it must be your own";
    }
    if ((st.st_mode & 077) != 0) {
        return "the " + std::string(what) + " " + path + " may be read by others (mode " +
               ModeText(st.st_mode) + "): chmod " + (S_ISDIR(st.st_mode) ? "700 " : "600 ") + path;
    }
    return {};
}

// A cookie, a query and a Bearer header all carry these as they stand.
bool TokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/' || c == '=';
}

bool RandomHex(std::string& out, std::string& error) {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("cannot read the kernel's random source: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    out.clear();
    for (const std::uint8_t b : bytes) {
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
    return true;
}

// A new token at path, whole or not at all: written beside it and linked into place, so that two
// tools starting at once keep one token between them.
enum class Made { Yes, Taken, Failed };

Made MakeToken(const std::string& folder, const std::string& path, SysopToken& token,
               std::string& error) {
    std::string value;
    if (!RandomHex(value, error)) {
        return Made::Failed;
    }
    std::string temporary = folder + "/token.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        error = "cannot write a token in " + folder + ": " + std::strerror(errno);
        return Made::Failed;
    }
    const std::string line = value + "\n";
    const bool written = posix::WriteAll(fd, line.data(), line.size()) && fsync(fd) == 0;
    const int writeErrno = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        error = "cannot write a token in " + folder + ": " + std::strerror(writeErrno);
        return Made::Failed;
    }
    const int linked = link(temporary.c_str(), path.c_str());
    const int linkErrno = errno;
    unlink(temporary.c_str());
    if (linked != 0) {
        if (linkErrno == EEXIST) {
            return Made::Taken;
        }
        error = "cannot keep the token in " + path + ": " + std::strerror(linkErrno);
        return Made::Failed;
    }
    token = SysopToken{value, path, true};
    return Made::Yes;
}

} // namespace

bool ReadToken(const std::string& path, SysopToken& token, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the token file " + path + " is not a regular file";
    } else {
        error = Exposed(st, path, "token file");
        std::array<char, 4096> buffer{};
        ssize_t n = 0;
        while (error.empty() && text.size() < 4096 &&
               (n = read(fd, buffer.data(), buffer.size())) > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        if (error.empty() && n < 0) {
            error = "cannot read the token file " + path + ": " + std::strerror(errno);
        }
    }
    close(fd);
    if (!error.empty()) {
        return false;
    }
    std::string value = text.substr(0, text.find('\n'));
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
        value.pop_back();
    }
    if (value.size() < MinimumTokenLength) {
        error = "the token in " + path + " is " + std::to_string(value.size()) +
                " characters long: at least " + std::to_string(MinimumTokenLength) +
                " are needed, so that it cannot be guessed (" + std::string(MakeOne) + ")";
        return false;
    }
    for (const char c : value) {
        if (!TokenCharacter(c)) {
            error = "the token in " + path +
                    " holds a character a browser cannot send as it stands: use letters, "
                    "digits and - . _ ~ / = only (" +
                    std::string(MakeOne) + ")";
            return false;
        }
    }
    token = SysopToken{value, path, false};
    return true;
}

bool KeepToken(const std::string& base, SysopToken& token, std::string& error) {
    const std::string folder = base + "/trevolan-watch";
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            error = "cannot make the token's folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = folder + " is there and is not a folder: the token is kept in a folder of "
                             "its own";
            return false;
        }
        if (error = Exposed(st, folder, "token's folder"); !error.empty()) {
            return false;
        }
    }
    const std::string path = folder + "/token";
    for (int tries = 0; tries < 2; ++tries) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!ReadToken(path, token, error)) {
                error += "; remove it for a new token";
                return false;
            }
            token.Made = true;
            return true;
        }
        if (errno != ENOENT) {
            error = "cannot look at " + path + ": " + std::strerror(errno);
            return false;
        }
        switch (MakeToken(folder, path, token, error)) {
        case Made::Yes: return true;
        case Made::Failed: return false;
        case Made::Taken: break; // another tool made it meanwhile: take that one
        }
    }
    error = "cannot keep the token in " + path;
    return false;
}

std::string TokenBase(const std::string& sockets) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) : sockets;
}

bool TokenMatches(std::string_view presented, std::string_view token) {
    // Every character of the token is looked at whatever was presented; only the length shows.
    unsigned difference = presented.size() == token.size() ? 0U : 1U;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char p = i < presented.size() ? presented[i] : '\0';
        difference |= static_cast<unsigned char>(p ^ token[i]);
    }
    return difference == 0 && !token.empty();
}

} // namespace tools
