#include "console/Console.h"

#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace console {

ConsoleState Screen;

namespace {

base::ScreenImage& Image() {
    return Screen.Image;
}

void MarkRows(int top, int bottom) {
    for (int r = top; r <= bottom; ++r) {
        Image().MarkDirty(r);
    }
}

static_assert(sizeof(base::Cell) == 2, "cells are stored as (character, attribute) byte pairs");

#if defined(__GNUC__)
// Sixteen bytes the compiler moves as one vector (SSE2 on x86-64, NEON on ARM, plain words
// elsewhere): glyph bytes become cells eight at a time without a loop per byte.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

[[nodiscard]] Bytes16 Splat(std::uint8_t b) {
    return Bytes16{} + b;
}

[[nodiscard]] Bytes16 LoadBytes(const void* from) {
    Bytes16 v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Bytes 0-7 (or 8-15) of the glyphs interleaved with the attribute: eight cells.
[[nodiscard]] Bytes16 LowCells(Bytes16 glyphs, Bytes16 attribute) {
    return __builtin_shufflevector(glyphs, attribute, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                   22, 7, 23);
}
[[nodiscard]] Bytes16 HighCells(Bytes16 glyphs, Bytes16 attribute) {
    return __builtin_shufflevector(glyphs, attribute, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                   14, 30, 15, 31);
}

// Cell has member initialisers, so it is trivially copyable but not trivial: copied as bytes.
void StoreCells(base::Cell* cells, Bytes16 v) {
    std::memcpy(static_cast<void*>(cells), &v, sizeof v);
}

// Byte masks for keeping the first k cells of sixteen: bytes 32 - 2k to 63 - 2k of this table
// hold 2k bytes of ones and then zeros, read from one place instead of computed per store.
constexpr std::array<std::uint8_t, 64> KeepMasks = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::size_t i = 0; i < 32; ++i) {
        t[i] = 0xFF;
    }
    return t;
}();

// Keeps the first `count` (below 16) of the sixteen cells fresh holds and the rest of those at
// `cells`.
void StoreFirstCells(base::Cell* cells, Bytes16 low, Bytes16 high, std::size_t count) {
    const std::uint8_t* keep = KeepMasks.data() + (32 - 2 * count);
    const Bytes16 keepLow = LoadBytes(keep);
    const Bytes16 keepHigh = LoadBytes(keep + 16);
    StoreCells(cells, (low & keepLow) | (LoadBytes(cells) & ~keepLow));
    StoreCells(cells + 8, (high & keepHigh) | (LoadBytes(cells + 8) & ~keepHigh));
}
#endif

// Glyph bytes of `text` as cells from `cells` on, `room` at most, up to the first byte below 32
// (below 33 when the blank counts as a control byte): the number stored.
std::size_t StoreGlyphs(base::Cell* cells, std::size_t room, std::string_view text,
                        std::uint8_t attribute, bool blankIsControl) {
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
            StoreFirstCells(cells + i, low, high, stop);
            return i + stop;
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

void FillCells(int row, int left, int right, std::uint8_t attribute) {
    base::Cell* cells = Image().Row(row).data() + (left - 1);
    auto n = static_cast<std::size_t>(right - left + 1);
#if defined(__GNUC__)
    const Bytes16 blanks = LowCells(Splat(' '), Splat(attribute));
    for (; n >= 8; n -= 8, cells += 8) {
        StoreCells(cells, blanks);
    }
#endif
    std::fill(cells, cells + n, base::Cell{' ', attribute});
    Image().MarkDirty(row);
}

// Moves rows [top, bottom] of the window up by one (delete at top) or down (insert at top); the
// freed row is blanked. A full-width window only rotates row numbers.
void ShiftRows(int top, int bottom, bool up) {
    if (top > bottom) {
        return;
    }
    const Window& w = Screen.Win;
    if (w.Left == 1 && w.Right == Image().Columns) {
        auto first = Image().RowMap.begin() + (top - 1);
        auto last = Image().RowMap.begin() + bottom;
        if (up) {
            std::rotate(first, first + 1, last);
        } else {
            std::rotate(first, last - 1, last);
        }
    } else if (up) {
        for (int r = top; r < bottom; ++r) {
            auto from = Image().Row(r + 1);
            std::copy(from.begin() + (w.Left - 1), from.begin() + w.Right,
                      Image().Row(r).begin() + (w.Left - 1));
        }
    } else {
        for (int r = bottom; r > top; --r) {
            auto from = Image().Row(r - 1);
            std::copy(from.begin() + (w.Left - 1), from.begin() + w.Right,
                      Image().Row(r).begin() + (w.Left - 1));
        }
    }
    FillCells(up ? bottom : top, w.Left, w.Right, Screen.Attribute);
    MarkRows(top, bottom);
}

void LineFeed() {
    if (Image().CursorRow < Screen.Win.Bottom) {
        ++Image().CursorRow;
    } else {
        ShiftRows(Screen.Win.Top, Screen.Win.Bottom, true);
    }
}

// Glyphs at the cursor in the current attribute, wrapping and scrolling inside the window.
void PutGlyphs(std::string_view glyphs) {
    base::ScreenImage& img = Image();
    const Window& w = Screen.Win;
    const std::uint8_t attribute = Screen.Attribute;
    while (!glyphs.empty()) {
        const auto room = static_cast<std::size_t>(w.Right - img.CursorColumn + 1);
        const std::size_t n = std::min(room, glyphs.size());
        auto cell = img.Row(img.CursorRow).begin() + (img.CursorColumn - 1);
        for (std::size_t i = 0; i < n; ++i, ++cell) {
            *cell = base::Cell{static_cast<std::uint8_t>(glyphs[i]), attribute};
        }
        img.MarkDirty(img.CursorRow);
        glyphs.remove_prefix(n);
        img.CursorColumn += static_cast<int>(n);
        if (img.CursorColumn > w.Right) {
            img.CursorColumn = w.Left;
            LineFeed();
        }
    }
}

// Ctrl-Break takes effect at the next key read or console write.
void CheckCtrlBreak() {
    if (!Screen.CtrlBreakPending) {
        return;
    }
    Screen.CtrlBreakPending = false;
    WriteText("^C\r\n");
    platform::EndProgram(255);
}

class QueueSink final : public platform::KeySink {
public:
    void PushKey(std::uint8_t code) override { Push(code); }
    void PushExtended(std::uint8_t scan) override {
        if (Screen.Keys.Count + 2U <= Screen.Keys.Bytes.size()) {
            Push(0);
            Push(scan);
        }
    }
    void PushCtrlBreak() override { Screen.CtrlBreakPending = true; }

private:
    static void Push(std::uint8_t b) {
        KeyQueue& q = Screen.Keys;
        if (q.Count == q.Bytes.size()) {
            return; // a full buffer drops the key, as the BIOS does
        }
        q.Bytes[static_cast<std::uint8_t>(q.Head + q.Count)] = b;
        ++q.Count;
    }
};

QueueSink TheSink;

void ResetImage(int columns, int rows) {
    Image() = base::ScreenImage{};
    Image().Columns = columns;
    Image().Rows = rows;
    for (auto& line : Image().Lines) {
        line.fill(base::Cell{' ', StartAttribute});
    }
    MarkRows(1, base::MaxRows);
}

void RecordTone(int hz) {
    auto& tones = Screen.Tones;
    if (tones.size() == MaxToneEvents) {
        // Half at a time, so that a run of bells costs no copy per bell.
        tones.erase(tones.begin(), tones.begin() + MaxToneEvents / 2);
    }
    tones.push_back({hz, platform::Host.Time->Now()});
}

} // namespace

void InitConsole() {
    Screen = ConsoleState{};
    SetTextMode(ColourText80);
    platform::Host.Screen = &Screen.Image;
}

void SetTextColour(std::uint8_t colour) {
    if (colour > 15) {
        Screen.Attribute =
            static_cast<std::uint8_t>((Screen.Attribute & 0x70) | (colour & 0x0F) | 0x80);
    } else {
        Screen.Attribute = static_cast<std::uint8_t>((Screen.Attribute & 0x70) | colour);
    }
}

void SetTextBackground(std::uint8_t colour) {
    Screen.Attribute =
        static_cast<std::uint8_t>((Screen.Attribute & 0x8F) | ((colour & 0x07) << 4));
}

void SetTextAttribute(std::uint8_t attribute) {
    Screen.Attribute = attribute;
}

std::uint8_t TextAttribute() {
    return Screen.Attribute;
}

void SetWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > Image().Columns || bottom > Image().Rows || left > right ||
        top > bottom) {
        return;
    }
    Screen.Win = Window{left, top, right, bottom};
    Image().CursorColumn = left;
    Image().CursorRow = top;
}

void GoToXY(int column, int row) {
    const Window& w = Screen.Win;
    if (column < 1 || row < 1 || column > w.Right - w.Left + 1 || row > w.Bottom - w.Top + 1) {
        return;
    }
    Image().CursorColumn = w.Left + column - 1;
    Image().CursorRow = w.Top + row - 1;
}

int WhereX() {
    return Image().CursorColumn - Screen.Win.Left + 1;
}

int WhereY() {
    return Image().CursorRow - Screen.Win.Top + 1;
}

void ClearWindow() {
    const Window& w = Screen.Win;
    for (int r = w.Top; r <= w.Bottom; ++r) {
        FillCells(r, w.Left, w.Right, Screen.Attribute);
    }
    Image().CursorColumn = w.Left;
    Image().CursorRow = w.Top;
}

void ClearToEndOfLine() {
    FillCells(Image().CursorRow, Image().CursorColumn, Screen.Win.Right, Screen.Attribute);
}

void InsertLine() {
    ShiftRows(Image().CursorRow, Screen.Win.Bottom, false);
}

void DeleteLine() {
    ShiftRows(Image().CursorRow, Screen.Win.Bottom, true);
}

void WriteChar(std::uint8_t c) {
    CheckCtrlBreak();
    base::ScreenImage& img = Image();
    switch (c) {
    case 13: img.CursorColumn = Screen.Win.Left; return;
    case 10: LineFeed(); return;
    case 8:
        if (img.CursorColumn > Screen.Win.Left) {
            --img.CursorColumn;
        }
        return;
    case 7: Tone(800), Silence(); return;
    default: {
        const char glyph = static_cast<char>(c);
        PutGlyphs({&glyph, 1});
        return;
    }
    }
}

std::size_t WriteGlyphs(std::string_view text, bool blankIsControl) {
    if (text.empty() || static_cast<std::uint8_t>(text.front()) < (blankIsControl ? 33 : 32)) {
        return 0;
    }
    CheckCtrlBreak();
    base::ScreenImage& img = Image();
    const Window& w = Screen.Win;
    std::size_t done = 0;
    for (;;) {
        const auto room = static_cast<std::size_t>(w.Right - img.CursorColumn + 1);
        const std::size_t n =
            StoreGlyphs(img.Row(img.CursorRow).data() + (img.CursorColumn - 1), room,
                        text.substr(done), Screen.Attribute, blankIsControl);
        img.MarkDirty(img.CursorRow);
        done += n;
        img.CursorColumn += static_cast<int>(n);
        if (img.CursorColumn <= w.Right) {
            return done; // a control byte or the end of the text
        }
        img.CursorColumn = w.Left;
        LineFeed();
    }
}

void WriteText(std::string_view text) {
    for (char c : text) {
        WriteChar(static_cast<std::uint8_t>(c));
    }
}

void SetTextMode(std::uint16_t mode) {
    const std::uint16_t low = mode & 0xFF;
    const int columns = (low == 0 || low == 1) ? 40 : 80;
    const int rows = (mode & Font8x8) != 0 ? 50 : 25;
    Screen.Mode = static_cast<std::uint16_t>(low | (rows > 25 ? Font8x8 : 0));
    ResetImage(columns, rows);
    Screen.Win = Window{1, 1, columns, rows};
    Screen.Attribute = StartAttribute;
}

std::uint16_t CurrentMode() {
    return Screen.Mode;
}

int DisplayRows() {
    return Image().Rows;
}

void ReadScreenMemory(std::span<std::uint8_t> out) {
    const auto columns = static_cast<std::size_t>(Image().Columns);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        const auto cellIndex = i / 2;
        const auto row = static_cast<int>(cellIndex / columns);
        if (row >= base::MaxRows) {
            break;
        }
        const base::Cell cell = Image().Row(row + 1)[cellIndex % columns];
        out[i] = cell.Char;
        out[i + 1] = cell.Attribute;
    }
}

void WriteScreenMemory(std::span<const std::uint8_t> in) {
    const auto columns = static_cast<std::size_t>(Image().Columns);
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        const auto cellIndex = i / 2;
        const auto row = static_cast<int>(cellIndex / columns);
        if (row >= base::MaxRows) {
            break;
        }
        Image().Row(row + 1)[cellIndex % columns] = base::Cell{in[i], in[i + 1]};
        Image().MarkDirty(row + 1);
    }
}

std::uint8_t DisplayStatus() {
    // 31469 lines a second; the last eighth of each line is the retrace. Only the place within
    // the second counts, so that a clock of a host up for years cannot overflow the product.
    const auto us = platform::Host.Time->Now().count() % 1000000;
    const auto phase = (us * 31469 * 8 / 1000000) % 8;
    return phase == 7 ? 1 : 0;
}

void Tone(int hz) {
    RecordTone(hz);
    if (platform::Host.Local != nullptr) {
        platform::Host.Local->Tone(hz);
    }
}

void Silence() {
    RecordTone(0);
    if (platform::Host.Local != nullptr) {
        platform::Host.Local->Silence();
    }
}

void Delay(std::chrono::milliseconds duration) {
    platform::Sleep(duration);
}

platform::KeySink& Keyboard() {
    return TheSink;
}

void PollFrontend() {
    if (platform::Host.Local != nullptr) {
        platform::Host.Local->Present(Screen.Image);
        platform::Host.Local->CollectKeys(TheSink);
    }
}

bool SysopPresent() {
    return platform::Host.Local != nullptr && platform::Host.Local->SysopPresent();
}

bool KeyWaiting() {
    PollFrontend();
    return Screen.Keys.Count > 0 || Screen.CtrlBreakPending;
}

std::uint8_t ReadKey() {
    for (;;) {
        PollFrontend();
        CheckCtrlBreak();
        KeyQueue& q = Screen.Keys;
        if (q.Count > 0) {
            const std::uint8_t b = q.Bytes[q.Head];
            ++q.Head;
            --q.Count;
            return b;
        }
        platform::WaitForInput(std::chrono::milliseconds(50));
    }
}

} // namespace console
