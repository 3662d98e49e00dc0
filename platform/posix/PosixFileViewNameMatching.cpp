// Each name of a path matched to the entry it stands for, exact first, then in any case; what
// the walks found kept for the run.
#include "platform/posix/PosixFileView.h"

#include "platform/DosPath.h"
#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace posix {

using fileview::IsDirectory;
using fileview::Join;
using fileview::NoteStorageError;

std::optional<std::string> PosixFileView::MatchComponent(const std::string& dir,
                                                         std::string_view name, bool* failed) {
    const std::string key = Key(dir);
    // Asked is compared exactly, so main.txt and MAIN.TXT are kept as two entries that may give
    // the same stored name. A hit is not checked against the disk; ForgetLookups drops those gone
    // stale.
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
        // A full pass for the exact name comes first: asked for MAIN.TXT, a single pass could stop
        // at an earlier Main.txt. In the second pass the first entry in listing order wins.
        for (const auto& [entry, type] : listing.Names) {
            if (entry == name) {
                // A link or an entry of unknown type counts as not yet known to be a directory;
                // KnownDirectory then asks the host.
                return found(entry, type == DT_DIR);
            }
        }
        for (const auto& [entry, type] : listing.Names) {
            if (platform::SameNameIgnoringCase(entry, name)) {
                return found(entry, type == DT_DIR);
            }
        }
        return std::nullopt;
    };
    if (const Listing* listing = FindListing(key)) {
        if (auto match = search(*listing)) {
            return match;
        }
        // Only a miss needs this check. A listing that is not settled never passes it, so a miss
        // there reads the directory again.
        if (Unchanged(*listing)) {
            return std::nullopt;
        }
        // Scan erases the kept listing, so the old pointer must be replaced before it is used
        // again.
        listing = Scan(dir, failed, true);
        return listing != nullptr ? search(*listing) : std::nullopt;
    }
    // A regular file's status serves the check that follows in the same operation.
    const auto foundByLook = [&](std::string actual, const struct stat& st) {
        // The status comes from lstat, so a link is not kept here and the later check still looks
        // at its target.
        if (S_ISREG(st.st_mode)) {
            lookedUp.push_back({Key(Join(dir, actual)), st});
        }
        return found(std::move(actual), S_ISDIR(st.st_mode));
    };
    struct stat st {};
    if (lstat(Join(dir, name).c_str(), &st) == 0) {
        return foundByLook(std::string(name), st);
    }
    // Stands before the next string is built, while errno is still that of the lstat.
    NoteStorageError(failed);
    // Hosts keep their files' names in capitals, as DOS showed them: tried before a scan.
    std::string upper(name);
    for (char& c : upper) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // above 127 may have.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper != name && lstat(Join(dir, upper).c_str(), &st) == 0) {
        return foundByLook(std::move(upper), st);
    }
    // The pointer holds only until the next Scan, which may move the listings or overwrite
    // scratch.
    const Listing* listing = Scan(dir, failed, false);
    return listing != nullptr ? search(*listing) : std::nullopt;
}

// Only a yes is kept, so a directory created later is still noticed.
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

// False means either not known or not regular; the caller then has to look for itself.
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

// status is written only when the answer is true.
bool PosixFileView::TakeLookedUp(const std::string& hostPath, struct stat& status) {
    const std::string key = Key(hostPath);
    const auto kept = std::find_if(lookedUp.begin(), lookedUp.end(),
                                   [&](const LookedUp& l) { return l.Path == key; });
    if (kept == lookedUp.end()) {
        return false;
    }
    status = kept->Status;
    lookedUp.erase(kept);
    return true;
}

bool PosixFileView::ForgetLookups() {
    // Worked out before the clearing, as it tells the openers whether a second try is worthwhile.
    // The start directory is kept at all times, so directories counts only above one.
    const bool any =
        !foundNames.empty() || !listings.empty() || !entries.empty() || directories.size() > 1;
    foundNames.clear();
    listings.clear();
    entries.clear();
    lookedUp.clear();
    inexactDirectories.clear();
    directories.assign(1, Key(current));
    return any;
}

} // namespace posix
