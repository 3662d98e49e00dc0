// Files that must already exist: opened (only regular files), read whole, by record or in
// pieces, and written in place under a lock on the bytes written.
#include "platform/posix/PosixFileView.h"

#include "platform/posix/PosixFileViewShared.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

using fileview::Fail;
using fileview::NoteStorageError;
using platform::FileResult;
namespace DosError = platform::DosError;

FileResult PosixFileView::OpenExisting(std::string_view dosPath, int flags, int& fd) {
    FileResult opened = OpenExistingOnce(dosPath, flags, fd);
    // A name kept from an earlier lookup that has gone since (renamed, say): looked up afresh.
    if (!opened.Ok() && opened.Error == DosError::FileNotFound && ForgetLookups()) {
        opened = OpenExistingOnce(dosPath, flags, fd);
    }
    return opened;
}

FileResult PosixFileView::OpenExistingOnce(std::string_view dosPath, int flags, int& fd) {
    lookedUp.clear();
    const auto path = HostPath(dosPath);
    if (!path) {
        return FileResult{FileResult::Stage::Open, DosError::PathNotFound};
    }
    // DOS opens only files. A directory, and here a FIFO or a device as well, is refused before
    // it is opened, so that no open can block or touch a device; non-blocking covers an entry
    // swapped in between. An entry a search has just found to be a regular file is not asked
    // again, nor one its lookup has just found to be one: the check after the open covers it.
    if (struct stat st{}; !TakeRegularEntry(*path) && !TakeLookedUp(*path, st) &&
                          stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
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
