// Cells stored many at a time: glyph runs and blank fills, the console's and the renderer's
// hottest loops.
#pragma once

#include "base/ScreenImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace console {

static_assert(sizeof(base::Cell) == 2, "cells are stored as (character, attribute) byte pairs");

#if defined(__GNUC__)
// Sixteen bytes the compiler moves as one vector (SSE2 on x86-64, NEON on ARM, plain words
// elsewhere): glyph bytes become cells eight at a time without a loop per byte.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

[[nodiscard]] inline Bytes16 Splat(std::uint8_t b) {
    return Bytes16{} + b;
}

[[nodiscard]] inline Bytes16 LoadBytes(const void* from) {
    Bytes16 v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Bytes 0-7 (or 8-15) of the glyphs interleaved with the attribute: eight cells.
[[nodiscard]] inline Bytes16 LowCells(Bytes16 glyphs, Bytes16 attribute) {
    return __builtin_shufflevector(glyphs, attribute, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                   22, 7, 23);
}
[[nodiscard]] inline Bytes16 HighCells(Bytes16 glyphs, Bytes16 attribute) {
    return __builtin_shufflevector(glyphs, attribute, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                   14, 30, 15, 31);
}

// Cell has member initialisers, so it is trivially copyable but not trivial: copied as bytes.
inline void StoreCells(base::Cell* cells, Bytes16 v) {
    std::memcpy(static_cast<void*>(cells), &v, sizeof v);
}

// Byte masks for keeping the first k cells of sixteen: bytes 32 - 2k to 63 - 2k of this table
// hold 2k bytes of ones and then zeros, read from one place instead of computed per store.
inline constexpr std::array<std::uint8_t, 64> KeepMasks = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::size_t i = 0; i < 32; ++i) {
        t[i] = 0xFF;
    }
    return t;
}();

// Keeps the first `count` (at most 8) of the eight cells fresh holds and the rest of those at
// `cells`: a short run, as art and cursor positionings draw them, costs one merge.
inline void StoreFirstCells(base::Cell* cells, Bytes16 fresh, std::size_t count) {
    const Bytes16 keep = LoadBytes(KeepMasks.data() + (32 - 2 * count));
    StoreCells(cells, (fresh & keep) | (LoadBytes(cells) & ~keep));
}

// Eight glyph bytes: the last stop for a run near the end of a row or of the text.
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

[[nodiscard]] inline Bytes16 EightCells(Bytes8 glyphs, std::uint8_t attribute) {
    return __builtin_shufflevector(glyphs, Bytes8{} + attribute, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5,
                                   13, 6, 14, 7, 15);
}
#endif

// Glyph bytes of `text` as cells from `cells` on, `room` at most, up to the first byte below 32
// (below 33 when the blank counts as a control byte): the number stored.
[[nodiscard]] inline std::size_t StoreGlyphs(base::Cell* cells, std::size_t room,
                                             std::string_view text, std::uint8_t attribute,
                                             bool blankIsControl) {
    const std::size_t limit = std::min(room, text.size());
    std::size_t i = 0;
#if defined(__GNUC__)
    // Where a stop lies in the sixteen bytes, their cells are merged with the ones already there,
    // so that a short run costs no loop that ends at an unforeseeable byte.
    if constexpr (std::endian::native == std::endian::little) {
        const Bytes16 attr = Splat(attribute);
        const Bytes16 blankMask = blankIsControl ? Splat(0xFF) : Bytes16{};
        for (; i + 16 <= limit; i += 16) {
            const Bytes16 glyphs = LoadBytes(text.data() + i);
            const auto control =
                __builtin_convertvector(glyphs < Splat(' '), Bytes16) |
                (__builtin_convertvector(glyphs == Splat(' '), Bytes16) & blankMask);
            std::array<std::uint64_t, 2> words{};
            std::memcpy(words.data(), &control, sizeof control);
            const Bytes16 low = LowCells(glyphs, attr);
            const Bytes16 high = HighCells(glyphs, attr);
            if ((words[0] | words[1]) == 0) {
                StoreCells(cells + i, low);
                StoreCells(cells + i + 8, high);
                continue;
            }
            // Chosen without a branch: one of the two words holds a stop.
            const std::uint64_t word = words[0] != 0 ? words[0] : words[1];
            const auto stop =
                static_cast<std::size_t>((words[0] != 0 ? 0 : 8) + __builtin_ctzll(word) / 8);
            const std::uint8_t* keep = KeepMasks.data() + (32 - 2 * stop);
            const Bytes16 keepLow = LoadBytes(keep);
            const Bytes16 keepHigh = LoadBytes(keep + 16);
            StoreCells(cells + i, (low & keepLow) | (LoadBytes(cells + i) & ~keepLow));
            StoreCells(cells + i + 8, (high & keepHigh) | (LoadBytes(cells + i + 8) & ~keepHigh));
            return i + stop;
        }
        if (i + 8 <= limit) {
            Bytes8 glyphs;
            std::memcpy(&glyphs, text.data() + i, sizeof glyphs);
            const auto control = __builtin_convertvector(glyphs < (Bytes8{} + ' '), Bytes8) |
                                 (__builtin_convertvector(glyphs == (Bytes8{} + ' '), Bytes8) &
                                  (blankIsControl ? Bytes8{} + 0xFF : Bytes8{}));
            std::uint64_t word = 0;
            std::memcpy(&word, &control, sizeof word);
            const Bytes16 fresh = EightCells(glyphs, attribute);
            if (word != 0) {
                const auto stop = static_cast<std::size_t>(__builtin_ctzll(word) / 8);
                StoreFirstCells(cells + i, fresh, stop);
                return i + stop;
            }
            StoreCells(cells + i, fresh);
            i += 8;
        }
    }
#endif
    const std::uint8_t firstControl = blankIsControl ? 33 : 32;
    for (; i < limit; ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c < firstControl) {
            break;
        }
        cells[i] = base::Cell{c, attribute};
    }
    return i;
}

// `count` blanks in the attribute from `cells` on.
inline void FillBlanks(base::Cell* cells, std::size_t count, std::uint8_t attribute) {
#if defined(__GNUC__)
    const Bytes16 blanks = LowCells(Splat(' '), Splat(attribute));
    for (; count >= 8; count -= 8, cells += 8) {
        StoreCells(cells, blanks);
    }
#endif
    std::fill(cells, cells + count, base::Cell{' ', attribute});
}

} // namespace console
