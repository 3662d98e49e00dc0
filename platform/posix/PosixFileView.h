// The DOS file view over a POSIX file system: drive map, case-insensitive names, atomic replace.
#pragma once

#include "platform/CommandLine.h"
#include "platform/FileView.h"

#include <string>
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

    [[nodiscard]] const std::string& CurrentDirectory() const { return current; }

    // A name a directory scan found under another spelling than the one asked for.
    struct ScannedName {
        std::string Directory;
        std::string Name;
    };

private:
    // The host directory a drive's root stands for ("/" for drive 0), or nothing.
    [[nodiscard]] std::optional<std::string> DriveRoot(char drive);
    // The names below the drive's root of its current directory.
    [[nodiscard]] std::optional<std::vector<std::string>> CurrentComponents(char drive);

    // The host directory a path starts from, or nothing for an unmapped drive.
    [[nodiscard]] std::optional<std::string> StartDirectory(char drive, bool rooted) const;

    // Opens a file that must already exist; fd is set when the result is Ok.
    [[nodiscard]] platform::FileResult OpenExisting(std::string_view dosPath, int flags, int& fd);

    std::string current;
    std::vector<platform::DriveMapping> driveMap;
    bool storageFailed = false;
    ScannedName lastScan;
};

// errno as the DOS run-time library would have reported the failure.
[[nodiscard]] int DosErrorFromErrno(int error);

} // namespace posix
