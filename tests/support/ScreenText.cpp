/*
 * Turns the console's screen model and single bytes into strings that tests can compare.
 */
#include "tests/support/ScreenText.h"

#include "console/Console.h"

#include <array>
#include <cstdio>

namespace support {

std::string ScreenRow(int row) {
    std::string text;
    for (const base::Cell& cell : console::Screen.Image.Row(row)) {
        text += static_cast<char>(cell.Char);
    }
    // Cuts the row to the visible columns before the trailing blanks go.
    text.resize(static_cast<std::size_t>(console::Screen.Image.Columns));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string Hex(std::uint8_t value) {
    // Two digits and the closing NUL.
    std::array<char, 3> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%02X", value);
    return buffer.data();
}

} // namespace support
