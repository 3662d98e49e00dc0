// The DOS file view over a POSIX file system: drive map, case-insensitive names, atomic replace.
// Its parts, a file each: PosixFileView.cpp (the drive map and the walk to a host path),
// PosixFileViewNameMatching.cpp, PosixFileViewListing.cpp (directories read and kept),
// PosixFileViewSearch.cpp, PosixFileViewReadWrite.cpp, PosixFileViewReplace.cpp and
// PosixFileViewEntryKind.cpp (what an entry that is no regular file is).
#pragma once

#include "platform/CommandLine.h"
#include "platform/DosPath.h"
#include "platform/FileView.h"

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace posix {

class PosixFileView final : public platform::FileView {
public:
    // Paths without a drive are taken from currentDirectory.
    PosixFileView(std::string currentDirectory, std::vector<platform::DriveMapping> drives);

    [[nodiscard]] std::vector<platform::DirEntry> Search(std::string_view dosPattern,
                                                         std::uint8_t attributes) override;
    [[nodiscard]] std::optional<std::string> HostPath(std::string_view dosPath) override;
    [[nodiscard]] platform::FileResult ReadRecord(std::string_view dosPath,
                                                  std::span<std::uint8_t> buffer) override;
    [[nodiscard]] platform::FileResult ReadAll(std::string_view dosPath,
                                               std::vector<std::uint8_t>& contents) override;
    [[nodiscard]] platform::FileResult OpenForReading(std::string_view dosPath,
                                                      int& handle) override;
    [[nodiscard]] platform::FileResult ReadPiece(int handle, std::span<std::uint8_t> buffer,
                                                 std::size_t& got) override;
    [[nodiscard]] platform::FileResult CloseForReading(int handle) override;
    [[nodiscard]] platform::FileResult ReplaceFile(std::string_view dosPath,
                                                   std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] platform::FileResult
    ReplaceHostFile(std::string_view hostPath, std::span<const std::uint8_t> bytes) override;
    void RemoveStaleTemporaries(std::string_view hostPath) override;
    [[nodiscard]] platform::FileResult WriteInPlace(std::string_view dosPath, std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] platform::RecordRewrite
    RewriteRecord(std::string_view dosPath, std::int64_t preferred,
                  std::span<const std::uint8_t> key, std::span<const std::uint8_t> record) override;

    [[nodiscard]] std::optional<std::string> CurrentDirectory(char drive) override;
    [[nodiscard]] std::optional<std::string> CanonicalDirectory(std::string_view dosPath) override;
    [[nodiscard]] bool TakeStorageFailure() override;
    [[nodiscard]] std::string NonFileKind(std::string_view dosPath) override;

    [[nodiscard]] const std::string& CurrentDirectory() const { return current; }

private:
    // The host directory a drive's root stands for ("/" for drive 0), or nothing.
    [[nodiscard]] std::optional<std::string> DriveRoot(char drive);
    // The names below the drive's root of its current directory.
    [[nodiscard]] std::optional<std::vector<std::string>> CurrentComponents(char drive);

    // The host path of a split DOS path; allDirectories when every name in it is a directory's.
    [[nodiscard]] std::optional<std::string> WalkPath(const platform::DosPath& p,
                                                      bool allDirectories);

    // The host directory a path starts from, or nothing for an unmapped drive.
    [[nodiscard]] std::optional<std::string> StartDirectory(char drive, bool rooted) const;

    // The entry of dir that name stands for: an exact match first, then one that differs only in
    // case. What a lookup finds is kept for the run, so a host file is looked for, checked and
    // opened with one walk of its path; a name not found is looked for again next time.
    [[nodiscard]] std::optional<std::string> MatchComponent(const std::string& dir,
                                                            std::string_view name, bool* failed);
    // The form of a host path that the lookups are kept under: a relative one taken from the
    // process's directory, so that a directory reached both as "." and by its full name (a
    // node that is its own RA) is read once; "dir/" and "dir" are one.
    [[nodiscard]] std::string Key(const std::string& path) const;

    // Whether path is a directory, from what the walks found when they know it.
    [[nodiscard]] bool KnownDirectory(const std::string& path, bool* failed);

    // A directory's names as one scan read them (afresh: read again now), kept for the run
    // unless there are very many; nothing when it cannot be read.
    struct Listing {
        std::string Directory;
        std::vector<std::pair<std::string, unsigned char>> Names; // and each one's DT_ type
        timespec Modified{}; // the directory's time when it was read
        ino_t Inode = 0;
        bool Settled = false; // unchanged for long enough that its time shows any later change
    };
    // True when a settled listing still holds every name: the directory's time has not moved.
    [[nodiscard]] static bool Unchanged(const Listing& listing);
    [[nodiscard]] const Listing* Scan(const std::string& dir, bool* failed, bool afresh);
    [[nodiscard]] const Listing* FindListing(const std::string& key) const;

    // What the latest search found an entry to be, so that the open that follows asks no more;
    // dropped when the view writes to a file.
    struct FoundEntry {
        std::string Path;
        bool Regular = false;
    };
    // Whether a search has just found the entry a regular file; the answer serves once.
    [[nodiscard]] bool TakeRegularEntry(const std::string& hostPath);
    // What the lookup of a name's last component found a regular file to be (its lstat: no
    // link), for the check the same operation makes next; dropped when an operation begins.
    struct LookedUp {
        std::string Path;
        struct stat Status {};
    };
    [[nodiscard]] bool TakeLookedUp(const std::string& hostPath, struct stat& status);
    // Drops everything kept; false when nothing was.
    bool ForgetLookups();

    // Opens a file that must already exist; fd is set when the result is Ok. A name kept from
    // an earlier lookup that has gone since is looked up afresh.
    [[nodiscard]] platform::FileResult OpenExisting(std::string_view dosPath, int flags, int& fd);
    [[nodiscard]] platform::FileResult OpenExistingOnce(std::string_view dosPath, int flags,
                                                        int& fd);
    [[nodiscard]] platform::FileResult OpenForReadingOnce(std::string_view dosPath, int& handle);

    std::string current;
    std::string absoluteCurrent; // the process's directory as getcwd gives it; empty if unknown
    std::vector<platform::DriveMapping> driveMap;
    bool storageFailed = false;
    struct FoundName {
        std::string Directory;
        std::string Asked;
        std::string Name; // as stored
    };
    std::vector<FoundName> foundNames;
    std::vector<std::string> directories; // host paths found to be directories
    // Directory parts that are not spelled as on disk: walked name by name.
    std::vector<std::string> inexactDirectories;
    std::vector<Listing> listings;
    Listing scratch; // the listing of a directory too large to keep
    std::vector<FoundEntry> entries;
    std::vector<LookedUp> lookedUp;
};

// errno as the DOS run-time library would have reported the failure.
[[nodiscard]] int DosErrorFromErrno(int error);

} // namespace posix
