// A file replaced whole and never half-written: a locked temporary beside it, flushed and renamed
// over it with its owner and mode; the temporaries a killed door left removed.
#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

using fileview::Join;
using platform::FileResult;
namespace Attr = platform::Attr;
namespace DosError = platform::DosError;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The old file's owner and group go to its replacement as far as the system lets this process
// give them: both as root, the group alone where it is one of ours.
void KeepOwner(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        return; // neither is allowed: the replacement stays ours, as a new file would be
    }
}

mode_t CurrentUmask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// How deep a chain of symbolic links is followed, as the kernel's own limit.
constexpr int MaxLinkDepth = 40;

// The file a host path finally names, symbolic links followed (a relative link from its own
// directory); the path itself when it is no link or does not exist. Nothing for a loop.
std::optional<std::string> FollowLinks(std::string path) {
    for (int depth = 0; depth < MaxLinkDepth; ++depth) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return path; // changed under us: take it as it stands
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.front() == '/') {
            path = target;
        } else {
            const auto slash = path.rfind('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    errno = ELOOP;
    return std::nullopt;
}

struct HostPathParts {
    std::string Dir; // "." when the path has no directory
    std::string Name;
};

HostPathParts SplitHostPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The temporaries a replacement of name makes beside it: "." + name + "." and six characters
// from mkstemp, the name in any case (a folder may hold the name in more than one spelling).
bool IsTemporaryOf(std::string_view entry, std::string_view name) {
    constexpr std::size_t Random = 6;
    if (entry.size() != name.size() + 2 + Random || entry.front() != '.' ||
        entry[1 + name.size()] != '.') {
        return false;
    }
    for (const char c : entry.substr(entry.size() - Random)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return platform::SameNameIgnoringCase(entry.substr(1, name.size()), name);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A write lock over the whole file; waits while a cleaner holds it for a moment.
bool LockWhole(int fd, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A door writes its temporary under a lock it holds until the rename, so a temporary that
// nobody holds locked is a killed door's. Taking the lock first means a live door's is never
// removed: a door that creates one just now checks, once it holds the lock, that its name
// still leads to it.
void RemoveIfStale(const std::string& full) {
    const int fd = open(full.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && LockWhole(fd, false) &&
        lstat(full.c_str(), &named) == 0 && SameFile(held, named)) {
        unlink(full.c_str());
    }
    close(fd);
}

void RemoveStaleTemporariesIn(const std::string& dir, const std::string& name) {
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) {
        return;
    }
    while (const dirent* e = readdir(d.get())) {
        if (IsTemporaryOf(e->d_name, name)) {
            RemoveIfStale(Join(dir, e->d_name));
        }
    }
}

// A new temporary beside name, created and locked; -1 with errno set when none can be made.
int CreateLockedTemporary(const std::string& dir, const std::string& name, std::string& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = Join(dir, "." + name + ".XXXXXX");
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (!LockWhole(fd, true)) {
            const int error = errno;
            unlink(temp.c_str());
            close(fd);
            errno = error;
            return -1;
        }
        struct stat mine {};
        struct stat named {};
        if (fstat(fd, &mine) == 0 && lstat(temp.c_str(), &named) == 0 && SameFile(mine, named)) {
            return fd;
        }
        close(fd); // another door's cleaner took it in the moment before the lock: make another
    }
    errno = EEXIST;
    return -1;
}

} // namespace

using fileview::AttributesOf;
using fileview::Fail;

FileResult PosixFileView::ReplaceFile(std::string_view dosPath,
                                      std::span<const std::uint8_t> bytes) {
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    return ReplaceHostFile(*path, bytes);
}

FileResult PosixFileView::ReplaceHostFile(std::string_view hostPath,
                                          std::span<const std::uint8_t> bytes) {
    ForgetLookups(); // the entry changes, and temporaries come and go beside it
    const auto target = FollowLinks(std::string(hostPath));
    if (!target) {
        return Fail(FileResult::Stage::Open, ELOOP);
    }
    const auto [dir, name] = SplitHostPath(*target);
    const std::string path = Join(dir, name);

    struct stat old {};
    const bool existed = stat(path.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    // DOS will not create over a read-only file; the rename below would, so refuse it here.
    if (existed && (AttributesOf(path, name, old) & Attr::ReadOnly) != 0) {
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }

    RemoveStaleTemporariesIn(dir, name);
    std::string temp;
    const int fd = CreateLockedTemporary(dir, name, temp);
    if (fd < 0) {
        return Fail(FileResult::Stage::Open, errno);
    }
    const mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (existed) {
        KeepOwner(fd, old); // before the mode: a change of owner may clear set-id bits
    }
    int error = 0;
    std::size_t written = 0;
    if (fchmod(fd, mode) != 0 || !WriteAll(fd, bytes.data(), bytes.size(), written) ||
        fsync(fd) != 0) {
        error = errno;
    }
    // Renamed while still locked, so that no other door takes it for a killed one's leftover.
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        FileResult failed = Fail(FileResult::Stage::Transfer, error);
        failed.Transferred = written;
        return failed;
    }
    // The new name must survive a crash as well as the new contents.
    if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

void PosixFileView::RemoveStaleTemporaries(std::string_view hostPath) {
    HostPathParts given = SplitHostPath(std::string(hostPath));
    std::string dir = std::move(given.Dir);
    std::string name = std::move(given.Name);
    // Read afresh (a door killed a moment ago may have left one), and kept for later lookups.
    const Listing* listing = Scan(dir, &storageFailed, true);
    // An entry that this read shows to be no link is the file itself; a link is followed to
    // its target, whose own directory holds the temporaries.
    const bool plain =
        listing != nullptr &&
        std::any_of(listing->Names.begin(), listing->Names.end(), [&](const auto& e) {
            return e.first == name && e.second != DT_LNK && e.second != DT_UNKNOWN;
        });
    if (!plain) {
        const auto target = FollowLinks(std::string(hostPath));
        if (!target) {
            return;
        }
        auto parts = SplitHostPath(*target);
        if (Key(parts.Dir) != Key(dir)) {
            listing = Scan(parts.Dir, &storageFailed, true);
        }
        dir = std::move(parts.Dir);
        name = std::move(parts.Name);
    }
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    for (const auto& entry : listing->Names) {
        if (IsTemporaryOf(entry.first, name)) {
            stale.push_back(entry.first);
        }
    }
    for (const std::string& entry : stale) {
        RemoveIfStale(Join(dir, entry));
    }
    if (!stale.empty()) {
        ForgetLookups(); // the listing held names that may be gone now
    }
}

} // namespace posix
