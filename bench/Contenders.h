// One pass of each renderer contender over a whole stream, shared by the timed and the counted
// benchmarks so that both measure the same loops.
#pragma once

#include "base/ScreenImage.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace bench {

// The door feeds the renderer in pieces; a screen file's display reads 4 KB at a time.
inline constexpr std::size_t ChunkBytes = 4096;

// The console and renderer at rest, 80 columns by `rows`.
inline void StartRenderer(int rows) {
    console::InitConsole();
    if (rows > 25) {
        console::SetTextMode(console::ColourText80 | console::Font8x8);
    }
    console::InitRenderer();
}

// Out of line, so that callgrind's --toggle-collect can count one pass alone.
[[gnu::noinline]] inline void RenderAll(std::string_view all) {
    for (std::size_t at = 0; at < all.size(); at += ChunkBytes) {
        console::Render(all.substr(at, ChunkBytes));
    }
}

using StoreCells = std::vector<std::array<base::Cell, 80>>;

// The floor: each byte stored into a cell and the cursor moved on, nothing parsed.
[[gnu::noinline]] inline void StoreAll(StoreCells& cells, std::string_view all) {
    std::size_t row = 0;
    std::size_t column = 0;
    for (char c : all) {
        cells[row][column] = base::Cell{static_cast<std::uint8_t>(c), 7};
        if (++column == 80) {
            column = 0;
            if (++row == cells.size()) {
                row = 0;
            }
        }
    }
}

} // namespace bench
