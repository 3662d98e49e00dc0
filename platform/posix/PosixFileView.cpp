#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/Descriptors.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace posix {
namespace {

using platform::DirEntry;
using platform::FileResult;
namespace Attr = platform::Attr;
namespace DosError = platform::DosError;

std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) {
        return std::string(name);
    }
    if (dir.back() == '/') {
        return dir + std::string(name);
    }
    return dir + "/" + std::string(name);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// A device that failed rather than a name that is missing: what DOS calls a critical error.
bool IsStorageError(int error) {
    switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOMEDIUM: return true;
    default: return false;
    }
}

void NoteStorageError(bool* failed) {
    if (failed != nullptr && IsStorageError(errno)) {
        *failed = true;
    }
}

bool IsDirectory(const std::string& path, bool* failed = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        NoteStorageError(failed);
        return false;
    }
    return S_ISDIR(st.st_mode);
}

std::uint8_t AttributesOf(const std::string& path, std::string_view name, const struct stat& st) {
    std::uint8_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= Attr::Directory;
    } else if (S_ISREG(st.st_mode)) {
        attributes |= Attr::Archive;
    } else {
        attributes |= Attr::System;
    }
    // No write permission bit counts as well as a refused write: as root, access() would call
    // every entry writable, and a mode of 0555 is how the host marks a directory read-only.
    if (access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
        attributes |= Attr::ReadOnly;
    }
    if (!name.empty() && name.front() == '.') {
        attributes |= Attr::Hidden;
    }
    return attributes;
}

// Plain files are always found; hidden, system and directory entries only when asked for.
bool Admitted(std::uint8_t entry, std::uint8_t mask) {
    const std::uint8_t special = entry & (Attr::Hidden | Attr::System | Attr::Directory);
    return (special & ~mask) == 0;
}

FileResult Fail(FileResult::Stage stage, int error) {
    return FileResult{stage, DosErrorFromErrno(error)};
}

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

// The form of a directory's path that the lookups are kept under: "dir/" and "dir" are one.
std::string Key(const std::string& dir) {
    if (dir.empty()) {
        return ".";
    }
    std::string key = dir;
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

// A directory of more names than this is read again at each lookup instead of being kept.
constexpr std::size_t MaxKeptNames = 2048;
// How long after its last change a directory's time is taken to show every later change.
constexpr long SettledSeconds = 2;

// Every name in the open directory fd, and whether each is a directory (when the file system
// says so without a look at the entry); false when reading failed.
bool ReadNames(int fd, std::vector<std::pair<std::string, bool>>& names) {
#ifdef __linux__
    // getdents64 straight into a buffer on the stack: readdir would allocate 32 KB for it.
    alignas(8) char buffer[8192];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        for (ssize_t at = 0; at < n;) {
            dirent64 entry{};
            std::memcpy(&entry, buffer + at,
                        std::min(sizeof entry, static_cast<std::size_t>(n - at)));
            const char* entryName = buffer + at + offsetof(dirent64, d_name);
            names.push_back({entryName, entry.d_type == DT_DIR});
            at += entry.d_reclen;
        }
    }
#else
    DIR* d = fdopendir(dup(fd));
    if (d == nullptr) {
        return false;
    }
    errno = 0;
    while (const dirent* e = readdir(d)) {
        names.push_back({e->d_name, e->d_type == DT_DIR});
    }
    const bool ok = errno == 0;
    closedir(d);
    return ok;
#endif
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

FileResult PosixFileView::OpenExisting(std::string_view dosPath, int flags, int& fd) {
    FileResult opened = OpenExistingOnce(dosPath, flags, fd);
    // A name kept from an earlier lookup that has gone since (renamed, say): looked up afresh.
    if (!opened.Ok() && opened.Error == DosError::FileNotFound && ForgetLookups()) {
        opened = OpenExistingOnce(dosPath, flags, fd);
    }
    return opened;
}

FileResult PosixFileView::OpenExistingOnce(std::string_view dosPath, int flags, int& fd) {
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    // DOS opens only files. A directory, and here a FIFO or a device as well, is refused before
    // it is opened, so that no open can block or touch a device; non-blocking covers an entry
    // swapped in between. An entry a search has just found to be a regular file is not asked
    // again: the check after the open covers it.
    if (struct stat st{};
        !TakeRegularEntry(*path) && stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    fd = open(path->c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Fail(FileResult::Stage::Open, errno);
    }
    if (struct stat st{}; fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    // O_NONBLOCK stays: it changes nothing in how a regular file is read or written.
    return FileResult{};
}

int DosErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:
    case EEXIST: return DosError::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DosError::DiskWrite;
    case EBADF: return DosError::FileNotOpen;
    case EIO:
    default: return DosError::DiskRead;
    }
}

const PosixFileView::Listing* PosixFileView::FindListing(const std::string& key) const {
    for (const Listing& l : listings) {
        if (l.Directory == key) {
            return &l;
        }
    }
    return nullptr;
}

const PosixFileView::Listing* PosixFileView::Scan(const std::string& dir, bool* failed,
                                                  bool afresh) {
    const std::string key = Key(dir);
    if (afresh) {
        std::erase_if(listings, [&](const Listing& l) { return l.Directory == key; });
    } else if (const Listing* kept = FindListing(key)) {
        return kept;
    }
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        NoteStorageError(failed);
        return nullptr;
    }
    Listing listing{key, {}, {}, 0, false};
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        listing.Modified = st.st_mtim;
        listing.Inode = st.st_ino;
        // A directory changed in the last seconds may change again within its clock's tick,
        // which its time would not show: its listing answers only for the names it holds.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        listing.Settled = st.st_mtim.tv_sec + SettledSeconds < now.tv_sec;
    }
    if (!ReadNames(fd, listing.Names)) {
        NoteStorageError(failed);
    }
    close(fd);
    if (listing.Names.size() > MaxKeptNames) {
        scratch = std::move(listing);
        return &scratch;
    }
    listings.push_back(std::move(listing));
    return &listings.back();
}

bool PosixFileView::Unchanged(const Listing& listing) {
    struct stat st {};
    return listing.Settled && stat(listing.Directory.c_str(), &st) == 0 &&
           st.st_ino == listing.Inode && st.st_mtim.tv_sec == listing.Modified.tv_sec &&
           st.st_mtim.tv_nsec == listing.Modified.tv_nsec;
}

std::optional<std::string> PosixFileView::MatchComponent(const std::string& dir,
                                                         std::string_view name, bool* failed) {
    const std::string key = Key(dir);
    for (const FoundName& f : foundNames) {
        if (f.Asked == name && f.Directory == key) {
            return f.Name;
        }
    }
    const auto found = [&](std::string actual, bool directory) {
        if (directory) {
            directories.push_back(Key(Join(dir, actual)));
        }
        foundNames.push_back({key, std::string(name), actual});
        return std::optional<std::string>(std::move(actual));
    };
    // An exact match first, then any entry that differs only in case.
    const auto search = [&](const Listing& listing) -> std::optional<std::string> {
        for (const auto& [entry, directory] : listing.Names) {
            if (entry == name) {
                return found(entry, directory);
            }
        }
        for (const auto& [entry, directory] : listing.Names) {
            if (platform::SameNameIgnoringCase(entry, name)) {
                return found(entry, directory);
            }
        }
        return std::nullopt;
    };
    if (const Listing* listing = FindListing(key)) {
        if (auto match = search(*listing)) {
            return match;
        }
        if (Unchanged(*listing)) {
            return std::nullopt;
        }
        listing = Scan(dir, failed, true);
        return listing != nullptr ? search(*listing) : std::nullopt;
    }
    struct stat st {};
    if (lstat(Join(dir, name).c_str(), &st) == 0) {
        return found(std::string(name), S_ISDIR(st.st_mode));
    }
    NoteStorageError(failed);
    // Hosts keep their files' names in capitals, as DOS showed them: tried before a scan.
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper != name && lstat(Join(dir, upper).c_str(), &st) == 0) {
        return found(std::move(upper), S_ISDIR(st.st_mode));
    }
    const Listing* listing = Scan(dir, failed, false);
    return listing != nullptr ? search(*listing) : std::nullopt;
}

bool PosixFileView::KnownDirectory(const std::string& path, bool* failed) {
    const std::string key = Key(path);
    if (std::find(directories.begin(), directories.end(), key) != directories.end()) {
        return true;
    }
    if (!IsDirectory(path, failed)) {
        return false;
    }
    directories.push_back(key);
    return true;
}

bool PosixFileView::TakeRegularEntry(const std::string& hostPath) {
    const std::string key = Key(hostPath);
    const auto kept = std::find_if(entries.begin(), entries.end(),
                                   [&](const FoundEntry& e) { return e.Path == key; });
    if (kept == entries.end()) {
        return false;
    }
    const bool regular = kept->Regular;
    entries.erase(kept);
    return regular;
}

bool PosixFileView::ForgetLookups() {
    const bool any =
        !foundNames.empty() || !listings.empty() || !entries.empty() || directories.size() > 1;
    foundNames.clear();
    listings.clear();
    entries.clear();
    directories.assign(1, Key(current));
    return any;
}

PosixFileView::PosixFileView(std::string currentDirectory,
                             std::vector<platform::DriveMapping> drives)
    : current(std::move(currentDirectory)), driveMap(std::move(drives)) {
    directories.push_back(Key(current)); // where the program runs
}

std::optional<std::string> PosixFileView::StartDirectory(char drive, bool rooted) const {
    if (drive != 0) {
        for (const auto& m : driveMap) {
            if (m.Letter == drive) {
                return m.Directory;
            }
        }
        return std::nullopt;
    }
    return rooted ? std::string("/") : current;
}

std::optional<std::string> PosixFileView::HostPath(std::string_view dosPath) {
    const platform::DosPath p = platform::SplitDosPath(dosPath);
    auto dir = StartDirectory(p.Drive, p.Rooted);
    if (!dir) {
        return std::nullopt;
    }
    std::string path = *dir;
    for (std::size_t i = 0; i < p.Components.size(); ++i) {
        const std::string& name = p.Components[i];
        const bool last = i + 1 == p.Components.size();
        if (name == "." || name == "..") {
            path = Join(path, name);
            continue;
        }
        auto match = MatchComponent(path, name, nullptr);
        if (!match) {
            if (!last) {
                return std::nullopt;
            }
            match = name; // a new file keeps the spelling it was given
        }
        path = Join(path, *match);
        if (!last && !KnownDirectory(path, nullptr)) {
            return std::nullopt;
        }
    }
    if (path.empty()) {
        return std::string(".");
    }
    return path;
}

std::vector<DirEntry> PosixFileView::Search(std::string_view dosPattern, std::uint8_t attributes) {
    std::vector<DirEntry> found;
    platform::DosPath p = platform::SplitDosPath(dosPattern);
    if (p.Components.empty()) {
        return found;
    }
    const std::string pattern = p.Components.back();
    p.Components.pop_back();
    std::string parentDos;
    if (p.Drive != 0) {
        parentDos = std::string(1, p.Drive) + ":";
    }
    if (p.Rooted) {
        parentDos += "\\";
    }
    for (const auto& c : p.Components) {
        parentDos += c + "\\";
    }
    std::optional<std::string> dir =
        parentDos.empty() ? std::optional<std::string>(current) : HostPath(parentDos);
    if (!dir || (!dir->empty() && !KnownDirectory(*dir, &storageFailed))) {
        return found;
    }

    // False when the entry is gone.
    auto consider = [&](const std::string& name, bool keep) {
        if (name == "." || name == "..") {
            return true;
        }
        const std::string full = Join(*dir, name);
        struct stat st {};
        if (stat(full.c_str(), &st) != 0) {
            NoteStorageError(&storageFailed);
            if (lstat(full.c_str(), &st) != 0) {
                return false;
            }
        }
        const bool regular = S_ISREG(st.st_mode);
        const DirEntry entry{name, AttributesOf(full, name, st),
                             regular ? static_cast<std::uint64_t>(st.st_size) : 0,
                             regular && (st.st_mode & 0111) != 0};
        if (keep) {
            // What the open that usually follows need not ask again.
            std::erase_if(entries, [&](const FoundEntry& e) { return e.Path == Key(full); });
            entries.push_back({Key(full), regular});
        }
        if (Admitted(entry.Attributes, attributes)) {
            found.push_back(entry);
        }
        return true;
    };

    if (!platform::HasWildcards(pattern)) {
        // A name kept from an earlier lookup that has gone since is looked up afresh.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto match = MatchComponent(*dir, pattern, &storageFailed);
            if (!match) {
                break;
            }
            if (consider(*match, true) || !ForgetLookups()) {
                break;
            }
        }
        return found;
    }
    std::unique_ptr<DIR, DirCloser> d(opendir(dir->empty() ? "." : dir->c_str()));
    if (!d) {
        NoteStorageError(&storageFailed);
        return found;
    }
    while (const dirent* e = readdir(d.get())) {
        if (platform::MatchesDosPattern(e->d_name, pattern)) {
            (void)consider(e->d_name, false);
        }
    }
    return found;
}

std::optional<std::string> PosixFileView::DriveRoot(char drive) {
    if (drive == 0) {
        return std::string("/");
    }
    for (const auto& m : driveMap) {
        if (m.Letter == drive) {
            if (!IsDirectory(m.Directory, &storageFailed)) {
                return std::nullopt; // a mapped directory that is gone: the drive is not ready
            }
            return m.Directory;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> PosixFileView::CurrentComponents(char drive) {
    if (!DriveRoot(drive)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (drive != 0) {
        return names; // nothing changes a mapped drive's directory: it stays at its root
    }
    char* real = realpath(current.empty() ? "." : current.c_str(), nullptr);
    if (real == nullptr) {
        NoteStorageError(&storageFailed);
        return std::nullopt;
    }
    const std::string path = real;
    std::free(real);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) {
                names.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return names;
}

namespace {

std::string JoinDos(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) {
        if (!text.empty()) {
            text += '\\';
        }
        text += n;
    }
    return text;
}

} // namespace

std::optional<std::string> PosixFileView::CurrentDirectory(char drive) {
    auto names = CurrentComponents(drive);
    if (!names) {
        return std::nullopt;
    }
    return JoinDos(*names);
}

std::optional<std::string> PosixFileView::CanonicalDirectory(std::string_view dosPath) {
    const platform::DosPath p = platform::SplitDosPath(dosPath);
    const auto root = DriveRoot(p.Drive);
    if (!root) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (!p.Rooted) {
        auto start = CurrentComponents(p.Drive);
        if (!start) {
            return std::nullopt;
        }
        names = std::move(*start);
    }
    // Resolved name by name, so ".." never leaves the drive's root, as DOS's root has none.
    for (const auto& name : p.Components) {
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        std::string path = *root;
        for (const auto& n : names) {
            path = Join(path, n);
        }
        auto match = MatchComponent(path, name, &storageFailed);
        if (!match || !KnownDirectory(Join(path, *match), &storageFailed)) {
            return std::nullopt;
        }
        names.push_back(*match);
    }
    return JoinDos(names);
}

bool PosixFileView::TakeStorageFailure() {
    const bool failed = storageFailed;
    storageFailed = false;
    return failed;
}

FileResult PosixFileView::ReadRecord(std::string_view dosPath, std::span<std::uint8_t> buffer) {
    int fd = -1;
    if (const FileResult opened = OpenExisting(dosPath, O_RDONLY, fd); !opened.Ok()) {
        return opened;
    }
    std::size_t got = 0;
    int error = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = DosErrorFromErrno(errno);
            break;
        }
        if (n == 0) {
            error = DosError::DiskRead;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && error == 0) {
        error = DosErrorFromErrno(errno);
    }
    return error == 0 ? FileResult{} : FileResult{FileResult::Stage::Transfer, error, got};
}

FileResult PosixFileView::ReadAll(std::string_view dosPath, std::vector<std::uint8_t>& contents) {
    contents.clear();
    int fd = -1;
    if (const FileResult opened = OpenExisting(dosPath, O_RDONLY, fd); !opened.Ok()) {
        return opened;
    }
    std::uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            FileResult failed = Fail(FileResult::Stage::Transfer, error);
            failed.Transferred = contents.size();
            return failed;
        }
        if (n == 0) {
            break;
        }
        contents.insert(contents.end(), chunk, chunk + n);
    }
    close(fd);
    return {};
}

FileResult PosixFileView::OpenForReading(std::string_view dosPath, int& handle) {
    FileResult opened = OpenForReadingOnce(dosPath, handle);
    if (!opened.Ok() && opened.Error == DosError::FileNotFound && ForgetLookups()) {
        opened = OpenForReadingOnce(dosPath, handle);
    }
    return opened;
}

FileResult PosixFileView::OpenForReadingOnce(std::string_view dosPath, int& handle) {
    handle = -1;
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    // Non-blocking, so that a FIFO put where a screen was expected never holds the door.
    const int fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(FileResult::Stage::Open, errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FileResult{FileResult::Stage::Open, DosError::AccessDenied};
    }
    handle = fd; // O_NONBLOCK stays: it changes nothing in how a regular file is read

    return {};
}

FileResult PosixFileView::ReadPiece(int handle, std::span<std::uint8_t> buffer, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = read(handle, buffer.data(), buffer.size());
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            NoteStorageError(&storageFailed);
            return Fail(FileResult::Stage::Transfer, errno);
        }
    }
}

FileResult PosixFileView::CloseForReading(int handle) {
    if (close(handle) != 0) {
        return Fail(FileResult::Stage::Transfer, errno);
    }
    return {};
}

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
    const auto target = FollowLinks(std::string(hostPath));
    if (!target) {
        return;
    }
    const auto [dir, name] = SplitHostPath(*target);
    // Read afresh (a door killed a moment ago may have left one), and kept for later lookups.
    const Listing* listing = Scan(dir, &storageFailed, true);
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

FileResult PosixFileView::WriteInPlace(std::string_view dosPath, std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes) {
    entries.clear(); // what a search said of the file may change now
    int fd = -1;
    if (const FileResult opened = OpenExisting(dosPath, O_RDWR, fd); !opened.Ok()) {
        return opened;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(bytes.size());
    int error = 0;
    while (fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    std::size_t done = 0;
    if (error == 0) {
        while (done < bytes.size()) {
            const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (error == 0 && fsync(fd) != 0) {
            error = errno;
        }
    }
    if (close(fd) != 0 && error == 0) { // closing drops the lock
        error = errno;
    }
    if (error == 0) {
        return {};
    }
    FileResult failed = Fail(FileResult::Stage::Transfer, error);
    failed.Transferred = done;
    return failed;
}

} // namespace posix
