#include "platform/MonitorProtocol.h"

#include "base/Cp437.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// PC colour order (blue first) to ANSI order (red first).
constexpr std::array<char, 8> AnsiColour = {'0', '4', '2', '6', '1', '5', '3', '7'};

void AppendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

void AppendRowCells(std::string& out, const base::ScreenImage& screen, int row, int columns,
                    int& attribute) {
    const auto cells = screen.Row(row);
    for (int c = 0; c < columns; ++c) {
        const base::Cell cell = cells[static_cast<std::size_t>(c)];
        if (cell.Attribute != attribute) {
            AppendAttribute(out, cell.Attribute);
            attribute = cell.Attribute;
        }
        base::AppendUtf8(out, cell.Char);
    }
}

[[nodiscard]] bool RowBlank(const base::ScreenImage& screen, int row) {
    for (int c = 0; c < screen.Columns; ++c) {
        const base::Cell cell = screen.Row(row)[static_cast<std::size_t>(c)];
        if ((cell.Char != ' ' && cell.Char != 0 && cell.Char != 255) ||
            (cell.Attribute & 0x70) != 0) {
            return false;
        }
    }
    return true;
}

// The SGR that takes a terminal from attribute `from` (-1 unknown) to `to`: only the parts that
// change, unless bright or blink must go off, which only a reset does.
void AppendAttributeChange(std::string& out, int from, std::uint8_t to) {
    const bool reset = from < 0 || ((from & 0x08) != 0 && (to & 0x08) == 0) ||
                       ((from & 0x80) != 0 && (to & 0x80) == 0);
    if (reset) {
        AppendAttribute(out, to);
        return;
    }
    out += "\x1b[";
    char separator = 0;
    const auto add = [&](char a, char b) {
        if (separator != 0) {
            out += separator;
        }
        out += a;
        if (b != 0) {
            out += b;
        }
        separator = ';';
    };
    if ((to & 0x08) != 0 && (from & 0x08) == 0) {
        add('1', 0);
    }
    if ((to & 0x80) != 0 && (from & 0x80) == 0) {
        add('5', 0);
    }
    if ((to & 7) != (from & 7)) {
        add('3', AnsiColour[to & 7]);
    }
    if (((to >> 4) & 7) != ((from >> 4) & 7)) {
        add('4', AnsiColour[(to >> 4) & 7]);
    }
    out += 'm';
}

// A gap of this many unchanged cells between changed ones is drawn again rather than jumped:
// a jump costs as many bytes.
constexpr int RedrawGap = 3;
// Terminals differ in the colours of a cell that a scroll or an erase makes: xterm gives it the
// colours in force, others the background in force and their own foreground, which is grey. Only
// blanks in grey on any background come out alike everywhere; others are drawn as spaces.
constexpr std::uint8_t BlankAttribute = 0x07;
[[nodiscard]] constexpr bool Erasable(std::uint8_t attribute) {
    return (attribute & 0x8F) == BlankAttribute;
}
// Blank cells up to the row's end are erased (EL) rather than drawn, from this many on.
constexpr int EraseFrom = 4;
// Scrolls looked for in one frame: a text scrolls one region, a chat two windows.
constexpr int MaxScrolls = 4;

// One frame: the terminal's cells and cursor kept in step with every byte appended.
class FrameWriter {
public:
    FrameWriter(std::string& bytes, const base::ScreenImage& image, FrameState& shown)
        : out(bytes), screen(image), state(shown), columns(image.Columns), rows(image.Rows) {}

    void Write() {
        known = state.Valid;
        atColumn = state.CursorColumn;
        atRow = state.CursorRow;
        const bool full = !state.Valid || state.Columns != columns || state.Rows != rows;
        if (!full && !AnyChange()) {
            if (state.CursorColumn != screen.CursorColumn || state.CursorRow != screen.CursorRow) {
                MoveCursor();
            }
            return;
        }
        if (full) {
            Repaint();
        } else {
            for (int i = 0; i < MaxScrolls && Scroll(); ++i) {
            }
        }
        for (int r = 1; r <= rows; ++r) {
            DrawRow(r);
            state.Lines[static_cast<std::size_t>(r - 1)] =
                screen.RowMap[static_cast<std::size_t>(r - 1)];
        }
        MoveCursor();
        if (full) {
            out += "\x1b[?25h";
        }
        state.Valid = true;
        state.Columns = columns;
        state.Rows = rows;
    }

private:
    [[nodiscard]] std::span<base::Cell, base::MaxColumns> Shown(int r) {
        return state.Cells[static_cast<std::size_t>(r - 1)];
    }
    [[nodiscard]] bool RowSame(int r) {
        const auto shown = Shown(r);
        const auto wanted = screen.Row(r);
        return std::equal(wanted.begin(), wanted.begin() + columns, shown.begin());
    }
    [[nodiscard]] bool AnyChange() {
        for (int r = 1; r <= rows; ++r) {
            if (!RowSame(r)) {
                return true;
            }
        }
        return false;
    }

    void Repaint() {
        out += "\x1b[?25l"; // the cursor hidden while the screen is drawn
        AppendAttribute(out, 7);
        out += "\x1b[H\x1b[2J"; // with the colour in force, as the shadow below holds
        // The last row is erased once more, so that a terminal taller than the screen (the
        // browser watch tool's) sees where the screen ends even when its last rows are blank.
        out += "\x1b[";
        AppendNumber(out, rows);
        out += "H\x1b[K";
        state.Attribute = 7;
        for (auto& line : state.Cells) {
            line.fill(base::Cell{' ', 7});
        }
        state.Lines.fill(NoLine);
        known = true;
        atColumn = 1;
        atRow = rows;
    }

    // Finds the longest run of rows that the image moved by the same distance since the terminal
    // showed them, and scrolls the terminal to match; false when there is none worth it.
    bool Scroll() {
        std::array<int, base::MaxRows> where{};
        where.fill(-1);
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t line = state.Lines[static_cast<std::size_t>(r)];
            if (line != NoLine) {
                where[line] = r;
            }
        }
        constexpr int None = 1000;
        int bestStart = 0;
        int bestLength = 0;
        int bestShift = 0;
        int runStart = 0;
        int runShift = None;
        for (int r = 0; r <= rows; ++r) {
            int shift = None;
            if (r < rows) {
                const int from = where[screen.RowMap[static_cast<std::size_t>(r)]];
                shift = from < 0 ? None : from - r;
            }
            if (r < rows && shift == runShift) {
                continue;
            }
            if (runShift != None && runShift != 0 && r - runStart > bestLength) {
                bestStart = runStart;
                bestLength = r - runStart;
                bestShift = runShift;
            }
            runStart = r;
            runShift = shift;
        }
        if (bestLength < 2) {
            return false;
        }
        // Rows from 1: the region holds the moved rows and the rows they came from.
        const int up = bestShift > 0 ? bestShift : 0;
        const int down = bestShift < 0 ? -bestShift : 0;
        const int top = bestStart + 1 - down;
        const int bottom = bestStart + bestLength + up;
        const int firstNew = up > 0 ? bottom - up + 1 : top;
        const std::uint8_t first = screen.Row(firstNew)[0].Attribute;
        const std::uint8_t fill = Erasable(first) ? first : BlankAttribute;
        SetAttribute(fill);
        // Always a region of its own, so that a terminal taller than the screen scrolls only
        // the screen's rows; setting and resetting it homes the cursor.
        out += "\x1b[";
        AppendNumber(out, top);
        out += ';';
        AppendNumber(out, bottom);
        out += "r\x1b[";
        if (up + down > 1) {
            AppendNumber(out, up + down);
        }
        out += up > 0 ? 'S' : 'T';
        out += "\x1b[r";
        known = false;
        auto cells = state.Cells.begin();
        auto lines = state.Lines.begin();
        if (up > 0) {
            std::rotate(cells + (top - 1), cells + (top - 1 + up), cells + bottom);
            std::rotate(lines + (top - 1), lines + (top - 1 + up), lines + bottom);
        } else {
            std::rotate(cells + (top - 1), cells + (bottom - down), cells + bottom);
            std::rotate(lines + (top - 1), lines + (bottom - down), lines + bottom);
        }
        for (int r = firstNew; r < firstNew + up + down; ++r) {
            state.Cells[static_cast<std::size_t>(r - 1)].fill(base::Cell{' ', fill});
            state.Lines[static_cast<std::size_t>(r - 1)] = NoLine;
        }
        return true;
    }

    void DrawRow(int r) {
        if (RowSame(r)) {
            return;
        }
        const auto wanted = screen.Row(r);
        const auto shown = Shown(r);
        const auto differs = [&](int c) {
            return wanted[static_cast<std::size_t>(c)] != shown[static_cast<std::size_t>(c)];
        };
        // Where the blanks of one colour that end the row begin, when an erase can make them.
        const base::Cell last = wanted[static_cast<std::size_t>(columns - 1)];
        int blankFrom = columns;
        if (last.Char == ' ' && Erasable(last.Attribute)) {
            while (blankFrom > 0 && wanted[static_cast<std::size_t>(blankFrom - 1)] == last) {
                --blankFrom;
            }
        }
        const bool erase = columns - blankFrom >= EraseFrom;
        for (int c = 0; c < columns;) {
            if (!differs(c)) {
                ++c;
                continue;
            }
            if (erase && c >= blankFrom) {
                MoveTo(c + 1, r);
                SetAttribute(last.Attribute);
                out += "\x1b[K";
                std::fill(shown.begin() + c, shown.begin() + columns, last);
                return;
            }
            const int limit = erase ? blankFrom : columns;
            int end = c + 1;
            for (int j = c + 1; j < limit && j - end < RedrawGap; ++j) {
                if (differs(j)) {
                    end = j + 1;
                }
            }
            MoveTo(c + 1, r);
            for (; c < end; ++c) {
                Put(wanted[static_cast<std::size_t>(c)], shown[static_cast<std::size_t>(c)]);
            }
        }
    }

    void Put(base::Cell cell, base::Cell& shown) {
        SetAttribute(cell.Attribute);
        base::AppendUtf8(out, cell.Char);
        shown = cell;
        ++atColumn;
        if (atColumn > columns) {
            known = false; // at the right edge terminals differ on where the cursor is
        }
    }

    void SetAttribute(std::uint8_t attribute) {
        if (state.Attribute != attribute) {
            AppendAttributeChange(out, state.Attribute, attribute);
            state.Attribute = attribute;
        }
    }

    void MoveTo(int c, int r) {
        if (known && r == atRow && c == atColumn) {
            return;
        }
        out += "\x1b[";
        if (known && r == atRow && c > atColumn) {
            if (c - atColumn > 1) {
                AppendNumber(out, c - atColumn);
            }
            out += 'C';
        } else {
            AppendNumber(out, r);
            if (c > 1) {
                out += ';';
                AppendNumber(out, c);
            }
            out += 'H';
        }
        known = true;
        atColumn = c;
        atRow = r;
    }

    void MoveCursor() {
        MoveTo(screen.CursorColumn, screen.CursorRow);
        state.CursorColumn = screen.CursorColumn;
        state.CursorRow = screen.CursorRow;
    }

    std::string& out;
    const base::ScreenImage& screen;
    FrameState& state;
    const int columns;
    const int rows;
    // Where the terminal's cursor is, while that is known.
    bool known = false;
    int atColumn = 0;
    int atRow = 0;
};

} // namespace

void AppendAttribute(std::string& out, std::uint8_t attribute) {
    out += "\x1b[0";
    if ((attribute & 0x08) != 0) {
        out += ";1";
    }
    if ((attribute & 0x80) != 0) {
        out += ";5";
    }
    out += ";3";
    out += AnsiColour[attribute & 7];
    out += ";4";
    out += AnsiColour[(attribute >> 4) & 7];
    out += 'm';
}

void AppendFrame(std::string& out, const base::ScreenImage& screen, FrameState& state) {
    FrameWriter writer(out, screen, state);
    writer.Write();
}

void AppendScreenLines(std::string& out, const base::ScreenImage& screen) {
    int last = screen.Rows;
    while (last > 0 && RowBlank(screen, last)) {
        --last;
    }
    int attribute = -1;
    for (int r = 1; r <= last; ++r) {
        AppendRowCells(out, screen, r, screen.Columns, attribute);
        // Back to plain colours before the line end, so a coloured background does not run on
        // into the rest of the terminal's line.
        out += "\x1b[0m\r\n";
        attribute = -1;
    }
}

std::string ScreenRowText(const base::ScreenImage& screen, int row) {
    std::string text;
    int end = screen.Columns;
    const auto cells = screen.Row(row);
    while (end > 0 && (cells[static_cast<std::size_t>(end - 1)].Char == ' ' ||
                       cells[static_cast<std::size_t>(end - 1)].Char == 0)) {
        --end;
    }
    for (int c = 0; c < end; ++c) {
        base::AppendUtf8(text, cells[static_cast<std::size_t>(c)].Char);
    }
    return text;
}

void DecodeMonitorKeys(MonitorKeyState& state, std::span<const std::uint8_t> bytes, KeySink& sink) {
    for (const std::uint8_t b : bytes) {
        if (state.ExtendedNext) {
            state.ExtendedNext = false;
            if (b == 0) {
                sink.PushCtrlBreak();
            } else {
                sink.PushExtended(b);
            }
        } else if (b == 0) {
            state.ExtendedNext = true;
        } else {
            sink.PushKey(b);
        }
    }
}

void MonitorKeyEncoder::PushKey(std::uint8_t code) {
    if (code == DetachKey) {
        Detach = true;
        return;
    }
    if (!Detach) {
        Bytes.push_back(static_cast<char>(code));
    }
}

void MonitorKeyEncoder::PushExtended(std::uint8_t scan) {
    if (!Detach) {
        Bytes.push_back('\0');
        Bytes.push_back(static_cast<char>(scan));
    }
}

void MonitorKeyEncoder::PushCtrlBreak() {
    if (!Detach) {
        Bytes.push_back('\0');
        Bytes.push_back('\0');
    }
}

} // namespace platform
