// The local screen as cells: what the console changes and what frontends show.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace base {

struct Cell {
    std::uint8_t Char = ' ';
    std::uint8_t Attribute = 7;
    friend constexpr bool operator==(Cell, Cell) = default;
};

inline constexpr int MaxColumns = 80;
inline constexpr int MaxRows = 50;

// Rows are reached through RowMap so that scrolling a full-width window moves row numbers, not
// cells: a scrolling screen costs a few bytes per line, not a screen copy.
struct ScreenImage {
    std::array<std::array<Cell, MaxColumns>, MaxRows> Lines{};
    std::array<std::uint8_t, MaxRows> RowMap{};
    // Set for every row whose cells changed since a frontend last cleared it.
    std::array<bool, MaxRows> Dirty{};
    int Columns = 80;
    int Rows = 25;
    // Cursor on the whole screen, from 1.
    int CursorColumn = 1;
    int CursorRow = 1;

    ScreenImage() {
        for (int r = 0; r < MaxRows; ++r) {
            RowMap[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(r);
        }
    }

    // Row 1 is the top row of the screen.
    [[nodiscard]] std::span<Cell, MaxColumns> Row(int row) {
        return Lines[RowMap[static_cast<std::size_t>(row - 1)]];
    }
    [[nodiscard]] std::span<const Cell, MaxColumns> Row(int row) const {
        return Lines[RowMap[static_cast<std::size_t>(row - 1)]];
    }
    void MarkDirty(int row) { Dirty[static_cast<std::size_t>(row - 1)] = true; }
};

} // namespace base
