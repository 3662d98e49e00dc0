// Each name of a path matched to the entry it stands for, exact first, then in any case; what
// the walks found kept for the run.
#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace posix {

using fileview::IsDirectory;
using fileview::Join;
using fileview::Key;
using fileview::NoteStorageError;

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

} // namespace posix
