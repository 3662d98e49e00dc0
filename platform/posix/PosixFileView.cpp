// The drive map and the walk from a DOS path to a host path; the pieces the other parts share.
#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace fileview {

// An empty dir gives the bare name, so a relative path stays relative instead of turning into
// "/name"; "/" and "A" give "/A" without a doubled slash.
std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) {
        return std::string(name);
    }
    if (dir.back() == '/') {
        return dir + std::string(name);
    }
    return dir + "/" + std::string(name);
}

// The result is never empty, which PosixFileView::Key needs before it looks at the first
// character. Stripping stops at one character, so "///" becomes "/".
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

// Reads errno, so it must come straight after the call that failed. It only sets the flag, never
// clears it, and a null pointer means the caller keeps no record.
void NoteStorageError(bool* failed) {
    if (failed != nullptr && IsStorageError(errno)) {
        *failed = true;
    }
}

// stat follows links, so a link to a directory counts as one.
bool IsDirectory(const std::string& path, bool* failed) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        NoteStorageError(failed);
        return false;
    }
    return S_ISDIR(st.st_mode);
}

platform::FileResult Fail(platform::FileResult::Stage stage, int error) {
    return platform::FileResult{stage, DosErrorFromErrno(error)};
}

} // namespace fileview

namespace {

using fileview::Join;
namespace DosError = platform::DosError;

// No backslash leads the text: the names A and B give A\B, and a drive's root gives an empty text.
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

// OpenExisting and OpenForReading look a name up afresh only on FileNotFound, so ENOENT must keep
// a code that the other errors do not share.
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

PosixFileView::PosixFileView(std::string currentDirectory,
                             std::vector<platform::DriveMapping> drives)
    : current(std::move(currentDirectory)), driveMap(std::move(drives)) {
    // The process never changes its own directory (only a child does, after fork).
    if (std::array<char, 4096> cwd{}; getcwd(cwd.data(), cwd.size()) != nullptr) {
        absoluteCurrent = cwd.data();
    }
    // Comes after getcwd because Key builds on absoluteCurrent; the other way round, this entry
    // could be kept under a relative key that later lookups would not match.
    directories.push_back(Key(current)); // where the program runs
}

// Works on the text alone: with "/srv/door" as the process's directory, ".//data/" becomes
// "/srv/door/data". Links and ".." are not resolved, so "a/../b" and "b" have different keys.
std::string PosixFileView::Key(const std::string& path) const {
    std::string key = fileview::Key(path);
    if (key.front() == '/' || absoluteCurrent.empty()) {
        return key;
    }
    std::string_view rest = key;
    while (rest.starts_with("./")) {
        rest.remove_prefix(2);
        // Without this, ".//x" would leave "/x" and end as "/srv/door//x", a second key for the
        // same entry.
        while (rest.starts_with('/')) {
            rest.remove_prefix(1);
        }
    }
    if (rest.empty() || rest == ".") {
        return absoluteCurrent;
    }
    return Join(absoluteCurrent, rest);
}

// On a mapped drive rooted makes no difference, since its current directory is its root. Without a
// drive it chooses between "/" and current.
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

// A path that comes back does not prove that the file exists: the last name may be new.
std::optional<std::string> PosixFileView::HostPath(std::string_view dosPath) {
    return WalkPath(platform::SplitDosPath(dosPath), false);
}

std::optional<std::string> PosixFileView::WalkPath(const platform::DosPath& p,
                                                   bool allDirectories) {
    auto dir = StartDirectory(p.Drive, p.Rooted);
    if (!dir) {
        return std::nullopt;
    }
    std::string path = *dir;
    std::size_t first = 0;
    // A path spelled as it stands on disk (a host's own POSIX path, most often) is taken with
    // one look at most instead of one per name: each of its names then matches exactly, as the
    // walk's exact match first would have found. A directory the walks know asks nothing.
    if (!p.Components.empty()) {
        // Builds on path as it is now, the start directory, so it must be used before path moves
        // on; zero names give the start directory itself.
        const auto exactly = [&](std::size_t names) {
            std::string exact = path;
            for (std::size_t i = 0; i < names; ++i) {
                exact = Join(exact, p.Components[i]);
            }
            return exact;
        };
        std::string whole = exactly(p.Components.size());
        // Only the comparison uses the key. The path returned keeps its own form, so a relative
        // one stays relative.
        if (std::find(directories.begin(), directories.end(), Key(whole)) != directories.end()) {
            return whole;
        }
        // A\B\C.TXT has three names, of which two are directories, or three with allDirectories.
        // The check for an empty list above keeps the subtraction from wrapping round.
        const std::size_t directoryNames = p.Components.size() - (allDirectories ? 0 : 1);
        std::string part = allDirectories ? std::move(whole) : exactly(directoryNames);
        const std::string key = Key(part);
        if (directoryNames > 0 && std::find(inexactDirectories.begin(), inexactDirectories.end(),
                                            key) == inexactDirectories.end()) {
            // When both directories of A\B\C.TXT are spelled exactly, first becomes 2 and the loop
            // below matches only C.TXT; with allDirectories it has nothing left to do.
            if (KnownDirectory(part, nullptr)) {
                path = std::move(part);
                first = directoryNames;
            } else {
                // An entry that no longer holds costs only speed, since the walk below still finds
                // a directory created later.
                inexactDirectories.push_back(key);
            }
        }
    }
    for (std::size_t i = first; i < p.Components.size(); ++i) {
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
        // Keeps a file from serving as a directory in the middle of a path. The last name is not
        // checked, even with allDirectories.
        if (!last && !KnownDirectory(path, nullptr)) {
            return std::nullopt;
        }
    }
    if (path.empty()) {
        return std::string(".");
    }
    return path;
}

std::optional<std::string> PosixFileView::DriveRoot(char drive) {
    if (drive == 0) {
        return std::string("/");
    }
    for (const auto& m : driveMap) {
        if (m.Letter == drive) {
            // Asks the host each time instead of KnownDirectory, whose kept answer would hide that
            // the directory has gone since.
            if (!fileview::IsDirectory(m.Directory, &storageFailed)) {
                return std::nullopt; // a mapped directory that is gone: the drive is not ready
            }
            return m.Directory;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> PosixFileView::CurrentComponents(char drive) {
    // Called for its check alone: a mapped drive whose directory is gone has no current directory
    // either.
    if (!DriveRoot(drive)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (drive != 0) {
        return names; // nothing changes a mapped drive's directory: it stays at its root
    }
    std::string path;
    if (Key(current) == absoluteCurrent && !absoluteCurrent.empty()) {
        path = absoluteCurrent; // getcwd's answer holds no link and no "..", as realpath's
    } else {
        // With a null buffer realpath allocates the result, which is copied and then freed. Links
        // and ".." are resolved here, so the names can be joined again below the root.
        char* real = realpath(current.empty() ? "." : current.c_str(), nullptr);
        if (real == nullptr) {
            fileview::NoteStorageError(&storageFailed);
            return std::nullopt;
        }
        path = real;
        std::free(real);
    }
    std::size_t start = 0;
    // Runs one step past the end so that the last name is taken without a closing slash:
    // "/srv/door" gives srv at 4 and door at 9, while "/" gives no names.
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

// An empty text means the root; nothing at all means that the directory could not be found.
std::optional<std::string> PosixFileView::CurrentDirectory(char drive) {
    auto names = CurrentComponents(drive);
    if (!names) {
        return std::nullopt;
    }
    return JoinDos(*names);
}

// Gives the names as stored, without drive or leading backslash: from /srv/door, ..\DATA drops
// door, matches the entry data and gives srv\data.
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
            // Climbing above the root refuses the whole path; it does not stay at the root.
            if (names.empty()) {
                return std::nullopt;
            }
            // Drops the last name as text, so after a link this goes back to the directory holding
            // the link, not to the parent of its target.
            names.pop_back();
            continue;
        }
        std::string path = *root;
        for (const auto& n : names) {
            path = Join(path, n);
        }
        // Unlike WalkPath, this records storage errors and wants every name to exist as a
        // directory, the last one too.
        auto match = MatchComponent(path, name, &storageFailed);
        if (!match || !KnownDirectory(Join(path, *match), &storageFailed)) {
            return std::nullopt;
        }
        names.push_back(*match);
    }
    return JoinDos(names);
}

// A failure stays noted through later calls that succeed until it is taken here, so one answer
// covers everything since the last time.
bool PosixFileView::TakeStorageFailure() {
    const bool failed = storageFailed;
    storageFailed = false;
    return failed;
}

} // namespace posix
