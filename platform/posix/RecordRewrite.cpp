// One record of a shared file of records rewritten in place under a lock on its byte range.
#include "platform/posix/PosixFileView.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posix {
namespace {

using platform::FileResult;

// Records read at a time while looking for a name: a few reads for a user file of thousands.
constexpr std::uint64_t RecordsPerRead = 64;

FileResult Failed(int error) {
    return FileResult{FileResult::Stage::Transfer, DosErrorFromErrno(error)};
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes now, for the error a close may report; 0 when it closed cleanly.
    int Close() {
        const int result = close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }
    [[nodiscard]] int Get() const { return fd; }

private:
    int fd;
};

// Open-file-description locks where the system has them: they belong to this open file, not to
// the whole process, so that no other descriptor on the file drops them by closing. They meet the
// classic record locks of other programs as those meet each other. Never a blocking lock: one
// held elsewhere is EAGAIN (or EACCES), and the door tries again from its own wait, which watches
// the hang-up signals and the caller's carrier as a lock wait could not.
int LockRange(int fd, short type, std::uint64_t start, std::uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    while (fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool HeldElsewhere(int error) {
    return error == EAGAIN || error == EACCES;
}

// Reads exactly out.size() bytes at offset; false at a short read (the file ends first).
bool ReadAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out, int& error) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (n == 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// done tells how many bytes went out, for the report of a failure.
int WriteAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return ENOSPC;
        }
        done += static_cast<std::size_t>(n);
    }
    return fsync(fd) == 0 ? 0 : errno;
}

// A record written part-way (a file-size limit, a full disk) gets its old bytes back, so that no
// other program ever reads half a record; those bytes had room a moment ago.
int WriteWholeOrNothing(int fd, std::uint64_t offset, std::span<const std::uint8_t> record,
                        std::span<const std::uint8_t> old, std::size_t& written) {
    const int error = WriteAt(fd, offset, record, written);
    if (error != 0 && written > 0 && written < record.size()) {
        std::size_t restored = 0;
        (void)WriteAt(fd, offset, old.first(written), restored);
    }
    return error;
}

bool BeginsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key) {
    return bytes.size() >= key.size() && std::equal(key.begin(), key.end(), bytes.begin());
}

// Under the record's lock: checks that it still begins with key and writes it. matched tells
// whether it did, written how many of its bytes went out, held whether another program has the
// lock; the result is an errno value, 0 for none.
int RewriteIfMatching(int fd, std::uint64_t index, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> record, bool& matched, std::size_t& written,
                      bool& held) {
    matched = false;
    written = 0;
    held = false;
    const std::uint64_t start = index * record.size();
    std::vector<std::uint8_t> current(record.size());
    int error = 0;
    if (error = LockRange(fd, F_WRLCK, start, record.size()); error != 0) {
        if (!HeldElsewhere(error)) {
            return error;
        }
        // Another user's record, held by another door, is no reason to wait.
        error = 0;
        held = ReadAt(fd, start, current, error) && BeginsWith(current, key);
        return error;
    }
    if (ReadAt(fd, start, current, error) && BeginsWith(current, key)) {
        matched = true;
        error = WriteWholeOrNothing(fd, start, record, current, written);
    }
    const int unlocked = LockRange(fd, F_UNLCK, start, record.size());
    return error != 0 ? error : unlocked;
}

} // namespace

platform::RecordRewrite PosixFileView::RewriteRecord(std::string_view dosPath,
                                                     std::int64_t preferred,
                                                     std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> record) {
    entries.clear(); // what a search said of the file may change now
    int opened = -1;
    if (const FileResult result = OpenExisting(dosPath, O_RDWR, opened); !result.Ok()) {
        return {result, std::nullopt};
    }
    Descriptor fd(opened);
    const std::uint64_t size = record.size();
    struct stat st {};
    if (size == 0 || key.size() > size) {
        return {FileResult{}, std::nullopt};
    }
    if (fstat(fd.Get(), &st) != 0) {
        return {Failed(errno), std::nullopt};
    }
    const std::uint64_t records = static_cast<std::uint64_t>(st.st_size) / size;

    std::optional<std::uint64_t> written;
    std::optional<std::uint64_t> held;
    int error = 0;
    std::size_t transferred = 0;
    // True when the rewrite is decided: written, failed, or waiting for another program.
    auto attempt = [&](std::uint64_t index) {
        bool matched = false;
        bool locked = false;
        error = RewriteIfMatching(fd.Get(), index, key, record, matched, transferred, locked);
        if (error == 0 && matched) {
            written = index;
        }
        if (locked) {
            held = index;
        }
        return error != 0 || matched || locked;
    };
    const bool preferredKnown = preferred >= 0 && static_cast<std::uint64_t>(preferred) < records;
    if (!preferredKnown || !attempt(static_cast<std::uint64_t>(preferred))) {
        // The name search reads without a lock; a candidate is checked again under its own.
        std::vector<std::uint8_t> block;
        for (std::uint64_t first = 0; first < records && !written && !held && error == 0;
             first += RecordsPerRead) {
            const std::uint64_t count = std::min(RecordsPerRead, records - first);
            block.resize(static_cast<std::size_t>(count * size));
            if (!ReadAt(fd.Get(), first * size, block, error)) {
                break; // the file got shorter meanwhile: no further whole records
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const auto at = block.begin() + static_cast<std::ptrdiff_t>(i * size);
                const std::span<const std::uint8_t> candidate(&*at, static_cast<std::size_t>(size));
                const std::uint64_t index = first + i;
                if (static_cast<std::int64_t>(index) != preferred && BeginsWith(candidate, key) &&
                    attempt(index)) {
                    break;
                }
            }
        }
    }
    const int closed = fd.Close();
    if (error == 0 && written) {
        error = closed;
    }
    if (error != 0) {
        FileResult failed = Failed(error);
        failed.Transferred = transferred;
        return {failed, std::nullopt};
    }
    if (held) {
        return {FileResult{FileResult::Stage::Held, 0}, held};
    }
    return {FileResult{}, written};
}

} // namespace posix
