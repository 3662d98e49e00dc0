// A directory's names read with one scan and kept, with what tells when they no longer hold.
#include "platform/posix/PosixFileView.h"

#include "platform/posix/PosixFileViewShared.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

// A directory of more names than this is read again at each lookup instead of being kept.
constexpr std::size_t MaxKeptNames = 2048;
// How long after its last change a directory's time is taken to show every later change.
constexpr long SettledSeconds = 2;

// Every name in the open directory fd, and whether each is a directory (when the file system
// says so without a look at the entry); false when reading failed.
bool ReadNames(int fd, std::vector<std::pair<std::string, unsigned char>>& names) {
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
            names.push_back({entryName, entry.d_type});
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
        names.push_back({e->d_name, e->d_type});
    }
    const bool ok = errno == 0;
    closedir(d);
    return ok;
#endif
}

} // namespace

using fileview::NoteStorageError;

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

} // namespace posix
