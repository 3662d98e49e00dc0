// Record locks as another program sharing a file of records takes them, for the tests that make
// the door meet one.
#pragma once

#include <cstddef>
#include <fcntl.h>

namespace support {

// fcntl's answer to command (F_SETLK, F_OFD_SETLK...) with type (F_WRLCK, F_UNLCK) on record
// index of size-byte records; 0 when it was granted.
inline int LockRecord(int fd, int command, short type, std::size_t index, std::size_t size) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(index * size);
    lock.l_len = static_cast<off_t>(size);
    return fcntl(fd, command, &lock);
}

} // namespace support
