#include "platform/MonitorProtocol.h"

#include "base/Cp437.h"

#include <array>

namespace platform {
namespace {

// PC colour order (blue first) to ANSI order (red first).
constexpr std::array<char, 8> AnsiColour = {'0', '4', '2', '6', '1', '5', '3', '7'};

void AppendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

void AppendMoveTo(std::string& out, int column, int row) {
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, column);
    out += 'H';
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
    const bool full = !state.Valid || state.Columns != screen.Columns || state.Rows != screen.Rows;
    bool anyRow = full;
    for (int r = 1; r <= screen.Rows && !anyRow; ++r) {
        anyRow = screen.Dirty[static_cast<std::size_t>(r - 1)];
    }
    const bool cursorMoved =
        state.CursorColumn != screen.CursorColumn || state.CursorRow != screen.CursorRow;
    if (!anyRow && !cursorMoved) {
        return;
    }
    if (anyRow) {
        out += "\x1b[?25l"; // the cursor hidden while rows are drawn
    }
    if (full) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        state.Attribute = -1;
    }
    for (int r = 1; r <= screen.Rows; ++r) {
        if (full || screen.Dirty[static_cast<std::size_t>(r - 1)]) {
            AppendMoveTo(out, 1, r);
            AppendRowCells(out, screen, r, screen.Columns, state.Attribute);
        }
    }
    AppendMoveTo(out, screen.CursorColumn, screen.CursorRow);
    if (anyRow) {
        out += "\x1b[?25h";
    }
    state.Valid = true;
    state.Columns = screen.Columns;
    state.Rows = screen.Rows;
    state.CursorColumn = screen.CursorColumn;
    state.CursorRow = screen.CursorRow;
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
