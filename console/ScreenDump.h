// The local screen as UTF-8 text: the screen-dump file and the rows tests compare.
#pragma once

#include "base/ScreenImage.h"

#include <cstdint>
#include <string>

namespace console {

// "screen 80x25 cursor C,R attribute AA mode M", the rows as glyphs, then the rows' attributes as
// upper-case hex.
[[nodiscard]] std::string ScreenDumpText(const base::ScreenImage& image, std::uint8_t attribute,
                                         std::uint16_t mode);

// One row through the CP437 table, trailing blanks kept.
[[nodiscard]] std::string RowText(const base::ScreenImage& image, int row);

// One row's attributes as hex digits, two a cell.
[[nodiscard]] std::string RowAttributes(const base::ScreenImage& image, int row);

} // namespace console
