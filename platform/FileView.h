// The DOS file view: the door asks in DOS paths, the view answers from the host's file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS directory-entry attributes.
namespace Attr {
inline constexpr std::uint8_t ReadOnly = 0x01;
inline constexpr std::uint8_t Hidden = 0x02;
inline constexpr std::uint8_t System = 0x04;
inline constexpr std::uint8_t VolumeLabel = 0x08;
inline constexpr std::uint8_t Directory = 0x10;
inline constexpr std::uint8_t Archive = 0x20;
inline constexpr std::uint8_t AnyEntry = 0x3F;
} // namespace Attr

// DOS error numbers as the run-time library reports them.
namespace DosError {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidDrive = 15;
inline constexpr int DiskRead = 100;  // a read that came up short
inline constexpr int DiskWrite = 101; // disk full
inline constexpr int FileNotOpen = 103;
} // namespace DosError

struct DirEntry {
    std::string Name; // as stored on disk
    std::uint8_t Attributes = 0;
    std::uint64_t Size = 0;
    bool Executable = false; // a regular file the host would run as a program
};

// Outcome of a whole-record file operation: where it failed, and the DOS error number. Held:
// another program holds a lock that the operation needs just now; nothing was done, and it may
// be tried again.
struct FileResult {
    enum class Stage : std::uint8_t { Done, Open, Transfer, Held };
    Stage Failed = Stage::Done;
    int Error = 0;
    std::size_t Transferred = 0; // bytes read or written before the failure
    [[nodiscard]] bool Ok() const { return Failed == Stage::Done; }
};

// Where a record rewrite landed: the record written, counted from 0; none when no record matched
// and nothing was written.
struct RecordRewrite {
    FileResult Result;
    std::optional<std::uint64_t> Record;
};

class FileView {
public:
    virtual ~FileView() = default;

    // A directory search: the entries that the last component (which may hold ? and *) matches,
    // among those the attribute mask admits (plain files always; hidden, system and directory
    // entries only when asked for).
    [[nodiscard]] virtual std::vector<DirEntry> Search(std::string_view dosPattern,
                                                       std::uint8_t attributes) = 0;

    // The host path a DOS path stands for, each component matched without regard to case; a last
    // component that does not exist keeps its spelling. Empty when the drive is not mapped or a
    // directory on the way does not exist.
    [[nodiscard]] virtual std::optional<std::string> HostPath(std::string_view dosPath) = 0;

    // Opens the file and reads exactly buffer.size() bytes from its start. Opening never blocks,
    // and an entry that is not a regular file (a directory, a FIFO, a device) fails to open with
    // AccessDenied, as DOS refused to open a directory as a file.
    [[nodiscard]] virtual FileResult ReadRecord(std::string_view dosPath,
                                                std::span<std::uint8_t> buffer) = 0;

    // The whole file, for text files and screens; opened as ReadRecord opens it, so a screen
    // file that fails at the Open stage is one the door cannot show.
    [[nodiscard]] virtual FileResult ReadAll(std::string_view dosPath,
                                             std::vector<std::uint8_t>& contents) = 0;

    // Opens an existing regular file to be read in pieces (a screen of any size streams through
    // one small buffer); never blocks, and anything but a regular file fails at Stage::Open.
    // handle is set when the result is Ok, and must be given back to CloseForReading.
    [[nodiscard]] virtual FileResult OpenForReading(std::string_view dosPath, int& handle) {
        (void)dosPath;
        handle = -1;
        return FileResult{FileResult::Stage::Open, DosError::FileNotFound};
    }

    // Up to buffer.size() bytes from where the last read ended; got is 0 at the end of the file.
    [[nodiscard]] virtual FileResult ReadPiece(int handle, std::span<std::uint8_t> buffer,
                                               std::size_t& got) {
        (void)handle;
        (void)buffer;
        got = 0;
        return FileResult{FileResult::Stage::Transfer, DosError::FileNotOpen};
    }

    [[nodiscard]] virtual FileResult CloseForReading(int handle) {
        (void)handle;
        return FileResult{FileResult::Stage::Transfer, DosError::FileNotOpen};
    }

    // Replaces the file as a whole: the old file stays whole unless the new one is complete.
    // Through a symbolic link the link's target is replaced, in its own directory, and the link
    // stays. An existing entry that is not a regular file is not replaced (AccessDenied).
    [[nodiscard]] virtual FileResult ReplaceFile(std::string_view dosPath,
                                                 std::span<const std::uint8_t> bytes) = 0;

    // The same for a host path as HostPath gave it: the very file an earlier lookup found,
    // whatever names beside it have come and gone since.
    [[nodiscard]] virtual FileResult ReplaceHostFile(std::string_view hostPath,
                                                     std::span<const std::uint8_t> bytes) {
        return ReplaceFile(hostPath, bytes);
    }

    // Removes what replacements of this host file left behind when their process was killed
    // half-way: temporaries that no live process holds.
    virtual void RemoveStaleTemporaries(std::string_view hostPath) { (void)hostPath; }

    // Rewrites bytes inside an existing file, under a lock on that byte range.
    [[nodiscard]] virtual FileResult WriteInPlace(std::string_view dosPath, std::uint64_t offset,
                                                  std::span<const std::uint8_t> bytes) = 0;

    // Rewrites one whole record of an existing file of record.size()-byte records in place, and
    // nothing else: the record at preferred (from 0; negative for none) when it begins with key,
    // else the first record that does, else none. A short record at the end never matches. The
    // record's byte range is write-locked while it is checked and written, so that programs
    // sharing the file each rewrite a record of their own at the same time; the lock is never
    // waited for (Stage::Held, with Record the record another program has locked). The record is
    // written whole or not at all: after a write that fails part-way its old bytes are put back.
    [[nodiscard]] virtual RecordRewrite RewriteRecord(std::string_view dosPath,
                                                      std::int64_t preferred,
                                                      std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> record) = 0;

    // The current directory of a drive as DOS reports it: the names below the drive's root joined
    // by "\", no leading or closing "\" ("" at the root). Drive 0 is the host's own file system,
    // where paths without a drive letter lead. Nothing when the drive does not exist.
    [[nodiscard]] virtual std::optional<std::string> CurrentDirectory(char drive) {
        (void)drive;
        return std::nullopt;
    }

    // A directory as changing to it and reading the current directory back would give it, in
    // CurrentDirectory's form with each name as stored; a path without a leading separator starts
    // at its drive's current directory. Nothing when it is not an existing directory (".." at a
    // root included). No current directory changes.
    [[nodiscard]] virtual std::optional<std::string> CanonicalDirectory(std::string_view dosPath) {
        (void)dosPath;
        return std::nullopt;
    }

    // What the entry at the DOS path is when it is there but is no regular file, in the host's
    // words ("a FIFO", "a directory", "a symbolic link loop", "a symbolic link to X, which does
    // not exist"); empty for a regular file, or for no entry at all.
    [[nodiscard]] virtual std::string NonFileKind(std::string_view dosPath) {
        (void)dosPath;
        return {};
    }

    // True when a storage device failed (an I/O error, not a missing name) since the last call;
    // the call clears it. The answer to a critical error: the operation in progress reports it,
    // nothing stops to ask the operator.
    [[nodiscard]] virtual bool TakeStorageFailure() { return false; }
};

} // namespace platform
