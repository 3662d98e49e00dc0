#include "door/Output.h"

#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Link.h"
#include "door/Session.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace door {

namespace {

constexpr char Esc = '\x1B';

// ANSI foreground numbers for the PC colours 0-15 (the bright ones as their dark forms).
constexpr std::array<std::string_view, 16> AnsiForegroundCodes{
    "30", "34", "32", "36", "31", "35", "33", "37", "30", "34", "32", "36", "31", "35", "33", "37",
};
constexpr std::array<std::string_view, 8> AnsiBackgroundCodes{
    ";40m", ";44m", ";42m", ";46m", ";41m", ";45m", ";43m", ";47m",
};

constexpr std::size_t ScreenBytesPerRow = 160;
constexpr int MaxRedrawRows = 48;

// The driver takes bytes; text is CP437 chars, the same bytes under another type.
void TransmitText(std::string_view s) {
    FossilTransmitBytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void SendControl(std::string_view sequence) {
    const CallerOnly guard;
    SendString(sequence);
}

[[nodiscard]] bool AnsiOnly() {
    return Session.Ansi != 0 && Session.Avatar == 0;
}

// A colour change leaves the caller's cursor where it stands.
void SendColour(std::string_view sequence) {
    SendPendingMove();
    const std::int32_t at = Session.CallerCursorAt;
    SendControl(sequence);
    Session.CallerCursorAt = at;
}

void SendAvatarAttribute(std::uint8_t attribute) {
    const std::array<char, 3> sequence{'\x16', '\x01', static_cast<char>(attribute)};
    SendColour(std::string_view(sequence.data(), sequence.size()));
}

} // namespace

CallerOnly::CallerOnly() : kept(Session.LocalSuppressed) {
    Session.LocalSuppressed = 1;
}

CallerOnly::~CallerOnly() {
    Session.LocalSuppressed = kept;
}

void SendPendingMove() {
    const std::int32_t at = Session.PendingMove;
    Session.PendingMove = -1;
    if (at < 0 || at == Session.CallerCursorAt || Session.RemoteActive == 0) {
        return;
    }
    const auto column = static_cast<std::uint8_t>(at & 0xFF);
    const auto row = static_cast<std::uint8_t>(at >> 8);
    if (Session.Avatar != 0) {
        const std::array<char, 4> sequence{'\x16', '\x08', static_cast<char>(row),
                                           static_cast<char>(column)};
        TransmitText(std::string_view(sequence.data(), sequence.size()));
    } else if (Session.Ansi != 0) {
        TransmitText(std::string{Esc, '['} + NumberToText(row) + ";" + NumberToText(column) + "H");
    }
    Session.CallerCursorAt = at;
}

void SendChar(std::uint8_t c) {
    if (Session.RemoteActive != 0) {
        SendPendingMove();
        FossilTransmit(c);
    }
    if (Session.LocalSuppressed == 0) {
        const char ch = static_cast<char>(c);
        console::Render(std::string_view(&ch, 1));
    }
}

// The same bytes in the same order as one SendChar each, handed over in one piece per side.
void SendString(std::string_view s) {
    if (Session.RemoteActive != 0 && !s.empty()) {
        SendPendingMove();
        TransmitText(s);
    }
    if (Session.LocalSuppressed == 0) {
        console::Render(s);
    }
}

void SendLine(std::string_view s) {
    SendString(s);
    SendString("\r\n");
}

void RecordForeground(std::uint8_t colour) {
    Session.Foreground = colour;
    console::SetTextColour(colour);
}

void RecordBackground(std::uint8_t colour) {
    Session.Background = colour;
    console::SetTextBackground(colour);
}

void SetForeground(std::uint8_t colour) {
    if (colour >= 16 || colour == Session.Foreground) {
        return;
    }
    if (Session.Avatar != 0) {
        SendAvatarAttribute(static_cast<std::uint8_t>((colour & 0x7F) + Session.Background * 16));
    } else if (Session.Ansi != 0) {
        const bool newBright = colour > 7;
        const bool nowBright = Session.Foreground > 7;
        std::string sequence{Esc, '['};
        if (newBright && !nowBright) {
            sequence += "1;";
        } else if (!newBright && nowBright) {
            sequence += "0;";
        }
        sequence += AnsiForegroundCodes[colour];
        sequence += 'm';
        SendColour(sequence);
    } else {
        return;
    }
    RecordForeground(colour);
}

void SetBackground(std::uint8_t colour) {
    if (colour >= 8 || colour == Session.Background) {
        return;
    }
    if (Session.Avatar != 0) {
        SendAvatarAttribute(static_cast<std::uint8_t>((Session.Foreground & 0x7F) + colour * 16));
    } else if (Session.Ansi != 0) {
        // The foreground goes without "1;" or "0;" so that the caller's bold state stays.
        std::string sequence{Esc, '['};
        sequence += AnsiForegroundCodes[Session.Foreground & 0x0F];
        sequence += AnsiBackgroundCodes[colour];
        SendColour(sequence);
    } else {
        return;
    }
    RecordBackground(colour);
}

void ClearScreen() {
    if (Session.Ansi == 0 && Session.Avatar == 0) {
        return;
    }
    if (Session.LocalSuppressed == 0) {
        console::ClearWindow();
    }
    // The clear homes the cursor (ANSI-BBS terminals do it on ESC[2J, xterm-like ones only on
    // the ESC[H after it), so a move asked for before it places nothing.
    Session.PendingMove = -1;
    SendControl(AnsiOnly() ? std::string_view("\x1B[2J\x1B[H") : std::string_view("\x0C"));
}

void ClearToEndOfLine() {
    console::ClearToEndOfLine();
    if (Session.Avatar != 0) {
        SendControl("\x16\x07");
    } else if (Session.Ansi != 0) {
        SendControl("\x1B[K");
    }
}

void MoveCursor(std::uint8_t column, std::uint8_t row) {
    if (Session.TextOnly != 0) {
        return;
    }
    console::GoToXY(column, row);
    if (Session.Avatar != 0 || Session.Ansi != 0) {
        // Sent with what it places, or before the next wait: a move that another replaces before
        // anything is drawn, or one to where the cursor stands already, changes nothing on the
        // caller's screen and is never sent.
        Session.PendingMove = column + 256 * row;
    }
}

void ForgetCallerCursor() {
    Session.CallerCursorAt = -1;
}

void SaveLocalScreen() {
    Session.SavedCursorX = static_cast<std::uint16_t>(console::WhereX());
    Session.SavedCursorY = static_cast<std::uint16_t>(console::WhereY());
    console::ReadScreenMemory(Session.SavedScreen);
}

void RestoreLocalScreen() {
    // A screen length of 0 redraws nothing, as 1 does.
    const int rows = std::clamp(static_cast<int>(Session.ScreenLength) - 1, 0, MaxRedrawRows);
    ClearScreen();
    const int displayRows = console::DisplayRows();
    console::SetWindow(1, 1, 80, displayRows);
    const auto& saved = Session.SavedScreen;
    // A caller whose cursor can be placed gets all 80 columns, each row begun by a move: after
    // the 80th column an ANSI-BBS terminal has wrapped and an xterm-like one has not, so a line
    // end would double-space the one or the move would be needed anyway. A text-only caller
    // gets 79 and a line end, which no terminal wraps.
    const bool placed = Session.TextOnly == 0 && (Session.Ansi != 0 || Session.Avatar != 0);
    const std::size_t columns = placed ? 80 : 79;
    for (int r = 0; r < rows; ++r) {
        if (placed && r > 0) {
            MoveCursor(1, static_cast<std::uint8_t>(r + 1));
        }
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * ScreenBytesPerRow + c * 2;
            const std::uint8_t attribute = saved[at + 1];
            SetForeground(attribute & 0x0F);
            SetBackground(static_cast<std::uint8_t>(attribute >> 4));
            SendChar(saved[at]);
        }
        if (!placed) {
            SendString("\r\n");
        }
    }
    // The status rows come back into screen memory as they were, locally only, and so does the
    // last column of every row a text-only caller's redraw left out.
    std::array<std::uint8_t, 8000> memory{};
    console::ReadScreenMemory(memory);
    for (int r = 0; r < std::min(rows, displayRows - 2); ++r) {
        const auto last = static_cast<std::size_t>(r) * ScreenBytesPerRow + 79 * 2;
        std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(last), 2,
                    memory.begin() + static_cast<std::ptrdiff_t>(last));
    }
    const auto statusStart = static_cast<std::size_t>(displayRows - 2) * ScreenBytesPerRow;
    std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(statusStart), 2 * ScreenBytesPerRow,
                memory.begin() + static_cast<std::ptrdiff_t>(statusStart));
    console::WriteScreenMemory(memory);
    console::SetWindow(1, 1, 80, displayRows - 2);
    MoveCursor(static_cast<std::uint8_t>(Session.SavedCursorX),
               static_cast<std::uint8_t>(Session.SavedCursorY));
}

} // namespace door
