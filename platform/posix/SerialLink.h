// How a serial line code becomes termios settings.
#pragma once

#include <cstdint>
#include <termios.h>

namespace posix {

// Speed (bits 7-5; 000 is 19200, 001 is 38400), data bits, parity and stop bits of the line code,
// applied to t; everything else in t is left alone.
void ApplyLineCode(termios& t, std::uint8_t lineCode);

} // namespace posix
