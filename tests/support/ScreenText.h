// The live screen model as tests read it: rows in their stored code page 437 bytes, so that a
// glyph is compared as the byte the door wrote, and attributes as hex.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// Row `row` (from 1) of console::Screen as stored bytes, trailing blanks removed.
[[nodiscard]] std::string ScreenRow(int row);

// Two upper-case hex digits.
[[nodiscard]] std::string Hex(std::uint8_t value);

} // namespace support
