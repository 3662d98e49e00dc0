// Small pieces over raw descriptors that the drivers, frontends and the file view share.
#pragma once

#include <cstddef>
#include <termios.h>
#include <unistd.h>

namespace posix {

// The descriptors of the standard streams, for the entry point, which includes no OS header.
inline constexpr int StandardInput = STDIN_FILENO;
inline constexpr int StandardOutput = STDOUT_FILENO;
inline constexpr int StandardError = STDERR_FILENO;

// Writes all of data, waiting as a blocking descriptor does and going on after signals. False
// with errno set when the descriptor takes no more (a write of 0 bytes reads as ENOSPC).
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);
// The same, telling how many bytes went out before a failure as well.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size, std::size_t& written);

// True when both descriptors are open on the same file (a terminal, a pipe, a socket).
[[nodiscard]] bool SameOpenFile(int a, int b);

// A terminal in raw mode (no echo, no line editing, no CR/LF translation, no signal keys, a read
// returns at the first byte) until the guard goes, however the run ends. Nothing happens to a
// descriptor that is no terminal.
class RawTerminal {
public:
    explicit RawTerminal(int descriptor);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // The mode it had before, for a child program, and raw again after it.
    void Lend();
    void TakeBack();

private:
    int fd;
    termios saved{};
    bool terminal = false;
    bool active = false;
};

} // namespace posix
