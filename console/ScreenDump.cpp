/*
 * Turns a screen image into plain text for dumps and comparisons: RowText gives a row's characters
 * as UTF-8, RowAttributes its colours as hex, and ScreenDumpText puts a header line before both,
 * reading the image without changing it.
 */
#include "console/ScreenDump.h"

#include "base/Cp437.h"

namespace console {

std::string RowText(const base::ScreenImage& image, int row) {
    std::string text;
    const auto cells = image.Row(row);
    for (int c = 0; c < image.Columns; ++c) {
        base::AppendUtf8(text, cells[static_cast<std::size_t>(c)].Char);
    }
    return text;
}

std::string RowAttributes(const base::ScreenImage& image, int row) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    const auto cells = image.Row(row);
    for (int c = 0; c < image.Columns; ++c) {
        const std::uint8_t a = cells[static_cast<std::size_t>(c)].Attribute;
        // High nibble first: attribute 0x1F becomes "1F", so cell c, counted from 0, starts at
        // position 2 * c.
        text.push_back(Hex[a >> 4]);
        text.push_back(Hex[a & 15]);
    }
    return text;
}

std::string ScreenDumpText(const base::ScreenImage& image, std::uint8_t attribute,
                           std::uint16_t mode) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // The sum is a std::string from its first + on, so each Hex digit is appended as a character.
    std::string text =
        "screen " + std::to_string(image.Columns) + "x" + std::to_string(image.Rows) + " cursor " +
        std::to_string(image.CursorColumn) + "," + std::to_string(image.CursorRow) + " attribute " +
        Hex[attribute >> 4] + Hex[attribute & 15] + " mode " + std::to_string(mode) + "\n";
    for (int r = 1; r <= image.Rows; ++r) {
        text += RowText(image, r);
        text += '\n';
    }
    for (int r = 1; r <= image.Rows; ++r) {
        text += RowAttributes(image, r);
        text += '\n';
    }
    return text;
}

} // namespace console
