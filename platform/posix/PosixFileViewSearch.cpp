// The entries of a directory that match a DOS pattern and attribute mask, and their attributes.
#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace fileview {

std::uint8_t AttributesOf(const std::string& path, std::string_view name, const struct stat& st) {
    namespace Attr = platform::Attr;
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

} // namespace fileview

namespace {

namespace Attr = platform::Attr;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Plain files are always found; hidden, system and directory entries only when asked for.
bool Admitted(std::uint8_t entry, std::uint8_t mask) {
    const std::uint8_t special = entry & (Attr::Hidden | Attr::System | Attr::Directory);
    return (special & ~mask) == 0;
}

} // namespace

using fileview::AttributesOf;
using fileview::Join;
using fileview::NoteStorageError;
using platform::DirEntry;

std::vector<DirEntry> PosixFileView::Search(std::string_view dosPattern, std::uint8_t attributes) {
    std::vector<DirEntry> found;
    lookedUp.clear();
    platform::DosPath p = platform::SplitDosPath(dosPattern);
    if (p.Components.empty()) {
        return found;
    }
    const std::string pattern = p.Components.back();
    p.Components.pop_back();
    std::optional<std::string> dir = WalkPath(p, true);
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
        if (!TakeLookedUp(full, st) && stat(full.c_str(), &st) != 0) {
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

} // namespace posix
