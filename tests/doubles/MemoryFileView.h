// A file view whose files live in memory: the DOS questions answered as the POSIX view answers
// them (names matched without regard to case, 8.3 patterns, drives, whole replacement, record
// rewrites), without a system call, for runs that must not wait on a disk.
#pragma once

#include "platform/CommandLine.h"
#include "platform/FileView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace doubles {

class MemoryFileView final : public platform::FileView {
public:
    // Host paths are absolute; paths without a drive are taken from currentDirectory.
    MemoryFileView(std::string currentDirectory, std::vector<platform::DriveMapping> drives);

    struct Entry {
        bool Directory = false;
        bool ReadOnly = false;
        bool Executable = false;
        // Shared between copies of the view until one of them writes the file.
        std::shared_ptr<const std::vector<std::uint8_t>> Bytes;
    };

    // Puts a file at an absolute host path, its directories with it; it replaces what was there.
    void Put(const std::string& hostPath, std::vector<std::uint8_t> bytes, bool readOnly = false);
    void PutDirectory(const std::string& hostPath);
    // Copies a real folder and everything below it to the same host paths.
    void Load(const std::string& hostDirectory);
    // The file's bytes, or nothing when there is no file at the host path.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> Bytes(const std::string& hostPath) const;
    // Every host path the view holds, directories included.
    [[nodiscard]] const std::map<std::string, Entry, std::less<>>& Entries() const { return tree; }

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
    [[nodiscard]] platform::FileResult WriteInPlace(std::string_view dosPath, std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] platform::RecordRewrite
    RewriteRecord(std::string_view dosPath, std::int64_t preferred,
                  std::span<const std::uint8_t> key, std::span<const std::uint8_t> record) override;
    [[nodiscard]] std::optional<std::string> CurrentDirectory(char drive) override;
    [[nodiscard]] std::optional<std::string> CanonicalDirectory(std::string_view dosPath) override;

    // Files opened for reading and not closed yet.
    [[nodiscard]] std::size_t OpenFiles() const { return reading.size(); }

private:
    [[nodiscard]] std::optional<std::string> Resolve(std::string_view dosPath) const;
    [[nodiscard]] std::optional<std::string> StartDirectory(char drive, bool rooted) const;
    // The name as stored of dir's entry that name stands for: an exact match first, then one
    // that differs only in case.
    [[nodiscard]] std::optional<std::string> MatchComponent(const std::string& dir,
                                                            std::string_view name) const;
    [[nodiscard]] bool IsDirectory(const std::string& hostPath) const;
    // The regular file a DOS path names, or why it cannot be opened.
    [[nodiscard]] platform::FileResult FindFile(std::string_view dosPath, Entry*& file);

    std::string current;
    std::vector<platform::DriveMapping> driveMap;
    std::map<std::string, Entry, std::less<>> tree;
    mutable std::string probe; // a path being looked up, kept to spare an allocation a lookup
    // What HostPath said of each path asked while the names stayed as they are now. An answer
    // depends on the names alone, so copies of a view share them until one gains an entry or
    // turns a file into a directory (or back), and then starts afresh on its own.
    struct Answers {
        std::unordered_map<std::string, std::optional<std::string>> Paths;
        std::size_t Names = 0; // how many entries the views had that gave them
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    void NamesChanged() { answers = std::make_shared<Answers>(); }
    struct Reading {
        std::shared_ptr<const std::vector<std::uint8_t>> Bytes;
        std::size_t Offset = 0;
    };
    std::map<int, Reading> reading;
    int nextHandle = 3;
};

} // namespace doubles
