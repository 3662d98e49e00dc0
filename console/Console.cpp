/*
 * Keeps a text screen in memory and turns writes, colours and cursor moves into changes of one
 * global state, marking each touched row dirty. PollFrontend shows the image to the local
 * frontend, if there is one, and collects its keys. They pass through a sink into a ring buffer,
 * which ReadKey empties. Window and cursor are held as absolute screen positions counted from 1,
 * while GoToXY, WhereX and WhereY speak in positions relative to the window. InitConsole comes
 * first, because it sets the mode and hands the image and the sink to the host.
 */
#include "console/Console.h"

#include "console/CellStore.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <algorithm>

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

// Columns count from 1 and both ends are included, hence the two corrections: columns 3 to 5 start
// at index 2 and take three cells.
void FillCells(int row, int left, int right, std::uint8_t attribute) {
    FillBlanks(Image().Row(row).data() + (left - 1), static_cast<std::size_t>(right - left + 1),
               attribute);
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
        // The end of the range is exclusive, so bottom is used without subtracting one: rows 2 to
        // 5 are entries 1 to 4 counted from zero. Moving up turns a, b, c, d into b, c, d, a;
        // moving down turns it into d, a, b, c.
        auto first = Image().RowMap.begin() + (top - 1);
        auto last = Image().RowMap.begin() + bottom;
        if (up) {
            std::rotate(first, first + 1, last);
        } else {
            std::rotate(first, last - 1, last);
        }
    } else if (up) {
        // Copies from the top downwards, so each row is read before it is overwritten. The branch
        // for moving down runs from the bottom for the same reason; the other order would repeat
        // one row through the whole window.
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
    // After a rotation the freed row still holds the text that was scrolled out, and after a copy
    // it still holds its own old text, so both ways need this blanking.
    FillCells(up ? bottom : top, w.Left, w.Right, Screen.Attribute);
    // FillCells has marked only the freed row, but every row in the range now shows something
    // else.
    MarkRows(top, bottom);
}

// Moves down without touching the column. On the last row of the window the cursor stays where it
// is and the text moves up instead.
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
        // At least 1, because a cursor that passes the right edge is wrapped at once and never
        // rests there. With the edge at 80 and the cursor at 78, five glyphs go out as three, then
        // a wrap, then two, which leaves the cursor at column 3 of a full-width window. A glyph in
        // the last cell of the window therefore scrolls it immediately.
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

// Ctrl-Break takes effect at the next key read or console write; an interrupt signal is one,
// whether or not a frontend has been polled since.
void CheckCtrlBreak() {
    // Null when the host offers no interrupt flag; then only a Ctrl-Break from the sink counts.
    // Volatile makes each call read the flag afresh, since a signal can set it at any moment.
    const volatile int* interrupt = platform::Host.Interrupt;
    if (!Screen.CtrlBreakPending && (interrupt == nullptr || *interrupt == 0)) {
        return;
    }
    Screen.CtrlBreakPending = false;
    platform::LogEvent("local Ctrl-Break (Ctrl-C or an interrupt signal): the sysop ended the run");
    // Written past this check: the signal's flag stays set to the end.
    PutGlyphs("^C");
    Image().CursorColumn = Screen.Win.Left;
    LineFeed();
    platform::EndProgram(255);
}

// Every key the sysop types passes here, so a sysop at work keeps a silent caller on line.
class QueueSink final : public platform::KeySink {
public:
    void PushKey(std::uint8_t code) override {
        NoteActivity();
        Push(code);
    }
    void PushExtended(std::uint8_t scan) override {
        NoteActivity();
        // Both bytes or neither: with one place left, a lone 0 would make the reader take the next
        // key for a scan code.
        if (Screen.Keys.Count + 2U <= Screen.Keys.Bytes.size()) {
            Push(0);
            Push(scan);
        }
    }
    void PushCtrlBreak() override { Screen.CtrlBreakPending = true; }

private:
    static void NoteActivity() {
        if (platform::Host.Link != nullptr) {
            platform::Host.Link->NoteSysopActivity();
        }
    }
    static void Push(std::uint8_t b) {
        KeyQueue& q = Screen.Keys;
        if (q.Count == q.Bytes.size()) {
            return; // a full buffer drops the key, as the BIOS does
        }
        // The cast wraps the position at 256, the size of the buffer: with Head 250 and Count 10
        // the byte goes to index 4. Changing the buffer size would break this and the wrap of Head
        // in ReadKey.
        q.Bytes[static_cast<std::uint8_t>(q.Head + q.Count)] = b;
        ++q.Count;
    }
};

QueueSink TheSink;
bool KeepKeys = false;

void ResetImage(int columns, int rows) {
    Image() = base::ScreenImage{};
    Image().Columns = columns;
    Image().Rows = rows;
    for (auto& line : Image().Lines) {
        line.fill(base::Cell{' ', StartAttribute});
    }
    // Marks up to MaxRows and not just the rows of the new mode, so that rows dropped in a change
    // from 50 to 25 are marked as well.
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
    // Copied out before the whole state is replaced below. KeepKeys is cleared right after, so one
    // KeepTypedKeys call covers one InitConsole and no more.
    const KeyQueue typed = KeepKeys ? Screen.Keys : KeyQueue{};
    KeepKeys = false;
    Screen = ConsoleState{};
    Screen.Keys = typed;
    SetTextMode(ColourText80);
    platform::Host.Screen = &Screen.Image;
    platform::Host.Keys = &TheSink;
}

void KeepTypedKeys() {
    KeepKeys = true;
}

void SetTextColour(std::uint8_t colour) {
    if (colour > 15) {
        // Bit 7 is blink, bits 4 to 6 are the background and the low four bits the foreground.
        // From attribute 0x17, colour 20 gives 0x94 and colour 4 gives 0x14.
        Screen.Attribute =
            static_cast<std::uint8_t>((Screen.Attribute & 0x70) | (colour & 0x0F) | 0x80);
    } else {
        Screen.Attribute = static_cast<std::uint8_t>((Screen.Attribute & 0x70) | colour);
    }
}

void SetTextBackground(std::uint8_t colour) {
    // Keeps blink and foreground; only eight backgrounds fit in the three bits, so colour 9 acts
    // as 1.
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

void WriteRun(std::string_view glyphs) {
    CheckCtrlBreak();
    PutGlyphs(glyphs);
}

std::size_t WriteGlyphs(std::string_view text, bool blankIsControl) {
    // Returns before the Ctrl-Break check and before any cell is touched; 0 tells the caller that
    // the first byte is not one to draw here.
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
        // A run that exactly fills the row goes on to wrap, as in PutGlyphs. If the text ended
        // there, the next pass stores nothing and returns here with the cursor at the left edge of
        // the new row.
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
    // Only the low byte and the font bit survive: 259 gives mode 3 with 50 rows and is kept as
    // 259. Low bytes other than 0 and 1 get 80 columns.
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
    // Two bytes make a cell, so an odd last byte is left alone. At 80 columns, offset 162 is cell
    // 81, the second cell of the second row. The limit is MaxRows, so a long buffer reaches past
    // the rows on display.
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
    // Eight phases to a line: microseconds 28 to 31 of a second give phase 7 and read as retrace,
    // while 32 already belongs to the next line.
    const auto phase = (us * 31469 * 8 / 1000000) % 8;
    return phase == 7 ? 1 : 0;
}

void Tone(int hz) {
    // Recorded first and regardless of a frontend, so the list of tones is complete even when
    // nothing can sound them.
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
    if (platform::Host.Local == nullptr) {
        return;
    }
    platform::Host.Local->Present(Screen.Image);
    platform::Host.Local->CollectKeys(TheSink);
}

bool SysopPresent() {
    return platform::Host.Local != nullptr && platform::Host.Local->SysopPresent();
}

bool KeyQueued() {
    // A Ctrl-Break counts as a key here so that a caller waiting for input goes on to ReadKey,
    // which then ends the program instead of returning a byte.
    return Screen.Keys.Count > 0 || Screen.CtrlBreakPending;
}

bool KeyWaiting() {
    PollFrontend();
    return KeyQueued();
}

std::uint8_t ReadKey() {
    for (;;) {
        // Polling before the check lets a Ctrl-Break collected just now take effect ahead of keys
        // still in the queue. The poll is repeated after each wait, so the screen stays current
        // while no key comes.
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
