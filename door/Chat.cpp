#include "door/Chat.h"

#include "base/BoundedString.h"
#include "base/ByteRecord.h"
#include "base/ScanCodes.h"
#include "console/Console.h"
#include "door/HostRecords.h"
#include "door/HotKeys.h"
#include "door/Input.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "door/SysopShell.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace door {

namespace {

constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t CtrlR = 18;
constexpr std::uint8_t CtrlW = 23;
constexpr std::uint8_t CtrlY = 25;
constexpr std::uint8_t Escape = 27;

constexpr std::uint8_t SysopColour = 14;
constexpr std::uint8_t CallerColour = 3;

constexpr std::size_t RowWidth = 80;
constexpr int PaneRows = 10;

constexpr std::string_view SysopHeader = " \xFE SYSOP";
constexpr std::string_view CallerHeader = " \xFE USER";
constexpr std::string_view HelpText =
    "Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen";

using PaneLine = base::BoundedString<RowWidth>;

// One half of the split screen: what each of its rows shows, and the row being typed on.
struct ChatPane {
    std::uint8_t First = 0;
    std::uint8_t Colour = 0;
    std::uint8_t Current = 0;
    std::array<PaneLine, PaneRows> Lines{};
};

struct SplitScreen {
    ChatPane Sysop{2, SysopColour, 2, {}};
    ChatPane Caller{13, CallerColour, 13, {}};
};

[[nodiscard]] std::uint8_t LastRow(const ChatPane& pane) {
    return static_cast<std::uint8_t>(pane.First + PaneRows - 1);
}

[[nodiscard]] PaneLine& LineAt(ChatPane& pane, int row) {
    return pane.Lines[static_cast<std::size_t>(row - pane.First)];
}

[[nodiscard]] std::uint8_t EndColumn(const PaneLine& line) {
    return static_cast<std::uint8_t>(line.Length() + 1);
}

// A part of the line's own text, copied out first since it overlaps the line.
void Keep(PaneLine& line, std::size_t from, std::size_t count = RowWidth) {
    line = std::string(line.View().substr(from, count));
}

void DropLast(PaneLine& line) {
    if (!line.Empty()) {
        Keep(line, 0, line.Length() - 1);
    }
}

// The chat screen's drawing, either to both screens or to the sysop's alone.
struct Painter {
    void (*Foreground)(std::uint8_t);
    void (*Background)(std::uint8_t);
    void (*Clear)();
    void (*ClearLine)();
    void (*Move)(std::uint8_t, std::uint8_t);
    void (*Send)(std::string_view);
};

void LocalMove(std::uint8_t column, std::uint8_t row) {
    console::GoToXY(column, row);
}

void LocalSend(std::string_view text) {
    console::WriteText(text);
}

constexpr Painter BothScreens{SetForeground,    SetBackground, ClearScreen,
                              ClearToEndOfLine, MoveCursor,    SendString};
constexpr Painter LocalScreen{RecordForeground,          RecordBackground, console::ClearWindow,
                              console::ClearToEndOfLine, LocalMove,        LocalSend};

void DrawBars(const Painter& paint) {
    paint.Background(0);
    paint.Clear();
    paint.Foreground(15);
    paint.Background(1);
    paint.ClearLine();
    paint.Send(SysopHeader);
    paint.Move(1, 12);
    paint.ClearLine();
    paint.Send(CallerHeader);
    paint.Move(1, 23);
    paint.ClearLine();
    paint.Foreground(14);
    paint.Background(1);
    paint.Send(HelpText);
    paint.Background(0);
}

void DrawPaneText(const Painter& paint, ChatPane& pane) {
    paint.Foreground(pane.Colour);
    for (int row = pane.First; row <= pane.Current; ++row) {
        paint.Move(1, static_cast<std::uint8_t>(row));
        paint.Send(LineAt(pane, row).View());
    }
}

// The caller's Ctrl-R: both screens drawn again from the panes' rows.
void RedrawBoth(SplitScreen& chat) {
    DrawBars(BothScreens);
    DrawPaneText(BothScreens, chat.Sysop);
    DrawPaneText(BothScreens, chat.Caller);
    MoveCursor(EndColumn(LineAt(chat.Caller, chat.Caller.Current)), chat.Caller.Current);
}

// The sysop's Ctrl-R, and the return from the shell: the local screen alone. The colours the
// caller's terminal was left in are recorded again afterwards, so that the next key's colour
// reaches the caller whenever it differs from them.
void RedrawLocal(SplitScreen& chat) {
    const std::uint8_t callerForeground = Session.Foreground;
    const std::uint8_t callerBackground = Session.Background;
    DrawBars(LocalScreen);
    DrawPaneText(LocalScreen, chat.Sysop);
    DrawPaneText(LocalScreen, chat.Caller);
    RecordBackground(callerBackground);
    RecordForeground(callerForeground);
    MoveCursor(EndColumn(LineAt(chat.Sysop, chat.Sysop.Current)), chat.Sysop.Current);
}

// The last five rows move up to the first five, and typing goes on below them.
void ScrollPane(ChatPane& pane) {
    for (std::size_t i = 0; i < 5; ++i) {
        pane.Lines[i] = pane.Lines[i + 5];
        pane.Lines[i + 5] = PaneLine{};
    }
    for (int row = LastRow(pane); row >= pane.First; --row) {
        MoveCursor(1, static_cast<std::uint8_t>(row));
        ClearToEndOfLine();
        if (row < pane.First + 5) {
            SendLine(LineAt(pane, row).View());
        }
    }
    pane.Current = static_cast<std::uint8_t>(pane.First + 5);
}

void NextRow(ChatPane& pane) {
    if (pane.Current == LastRow(pane)) {
        ScrollPane(pane);
    } else {
        ++pane.Current;
    }
}

// A completed row's last word goes on the current row; a row without a space stays whole.
void WrapLastWord(ChatPane& pane, std::uint8_t completedRow) {
    PaneLine& completed = LineAt(pane, completedRow);
    const std::string_view text = completed.View();
    std::size_t space = 0; // its position from 1
    for (std::size_t p = RowWidth; p >= 2; --p) {
        if (text[p - 1] == ' ') {
            space = p;
            break;
        }
    }
    if (space == 0) {
        return;
    }
    PaneLine& current = LineAt(pane, pane.Current);
    current = text.substr(space);
    Keep(completed, 0, space - 1);
    MoveCursor(static_cast<std::uint8_t>(space), completedRow);
    SendString(std::string(RowWidth + 1 - space, ' '));
    MoveCursor(1, pane.Current);
    SendString(current.View());
}

void ClearPane(ChatPane& pane) {
    pane.Lines.fill(PaneLine{});
    for (int row = LastRow(pane); row >= pane.First; --row) {
        MoveCursor(1, static_cast<std::uint8_t>(row));
        ClearToEndOfLine();
    }
    pane.Current = pane.First;
}

void EraseBackwards(ChatPane& pane) {
    PaneLine& line = LineAt(pane, pane.Current);
    if (!line.Empty()) {
        DropLast(line);
        SendString("\b \b");
        return;
    }
    if (pane.Current == pane.First) {
        return;
    }
    --pane.Current;
    PaneLine& previous = LineAt(pane, pane.Current);
    if (previous.Length() == RowWidth) {
        // "\b \b" from column 81 would not reach the last column on every terminal.
        MoveCursor(RowWidth, pane.Current);
        SendString(" ");
        MoveCursor(RowWidth, pane.Current);
    } else {
        MoveCursor(EndColumn(previous), pane.Current);
        SendString("\b \b");
    }
    DropLast(previous);
}

void TypeOnPane(SplitScreen& chat, ChatPane& pane, std::uint8_t key, bool sysop) {
    if (Session.Foreground != pane.Colour) {
        SetForeground(pane.Colour);
    }
    PaneLine& line = LineAt(pane, pane.Current);
    if (console::WhereX() != EndColumn(line) || console::WhereY() != pane.Current) {
        MoveCursor(EndColumn(line), pane.Current);
    }
    switch (key) {
    case Backspace: EraseBackwards(pane); break;
    case Enter:
        NextRow(pane);
        MoveCursor(1, pane.Current);
        break;
    case CtrlR:
        if (sysop) {
            RedrawLocal(chat);
        } else {
            RedrawBoth(chat);
        }
        break;
    case CtrlW: ClearPane(pane); break;
    case CtrlY:
        line = PaneLine{};
        MoveCursor(1, pane.Current);
        ClearToEndOfLine();
        break;
    default:
        if (key < 28 || key == 255) {
            break;
        }
        line.Append(static_cast<char>(key));
        SendChar(key);
        if (line.Length() == RowWidth) {
            NextRow(pane);
            const auto completedRow = static_cast<std::uint8_t>(pane.Current - 1);
            if (static_cast<unsigned char>(LineAt(pane, completedRow)[RowWidth - 1]) > 32) {
                WrapLastWord(pane, completedRow);
            }
        }
        break;
    }
}

// The sysop's extended key inside the split screen, whose hot-keys are off; the scan code is
// what the end test sees.
std::uint8_t SysopExtendedKey(SplitScreen& chat) {
    const std::uint8_t scan = console::ReadKey();
    switch (scan) {
    case base::ScanAltS: EditSecurityLogged(); break;
    case base::ScanAltH:
        LogHotKey("Alt-H: caller hung up");
        DropDtr(); // the next poll finds the carrier gone
        break;
    case base::ScanAltJ:
        LogHotKey("Alt-J: sysop shell");
        SysopShell();
        // The shell set a text mode; the chat keeps the status rows out of its window.
        console::SetWindow(1, 1, 80, console::DisplayRows() - 2);
        RedrawLocal(chat);
        break;
    default: break;
    }
    return scan;
}

// Only the sysop ends a chat; a sysop who was there at its start and is gone from every
// frontend now (the monitor detached, the terminal hung up) ends it as with Esc.
class SysopWatch {
public:
    SysopWatch() : watched(console::SysopPresent()) {}
    [[nodiscard]] bool Left() const { return watched && !console::SysopPresent(); }

private:
    bool watched;
};

// Polls until a key waits (each idle poll waits for input itself); false when the sysop has
// left every frontend meanwhile.
[[nodiscard]] bool AwaitChatKey(const SysopWatch& sysop) {
    while (!AwaitKey(Forever)) {
        if (sysop.Left()) {
            return false;
        }
    }
    return true;
}

// Hot-keys are off for the split screen alone, and on again however it ends.
class HotKeysOff {
public:
    HotKeysOff() { Session.HotKeysEnabled = 0; }
    ~HotKeysOff() { Session.HotKeysEnabled = 1; }
    HotKeysOff(const HotKeysOff&) = delete;
    HotKeysOff& operator=(const HotKeysOff&) = delete;
};

void RunSplitScreen() {
    SplitScreen chat;
    DrawBars(BothScreens);
    MoveCursor(1, 2);
    const HotKeysOff hotKeysOff;
    const SysopWatch sysop;
    std::uint8_t lastSysopKey = 0;
    while (lastSysopKey != Escape && AwaitChatKey(sysop)) {
        const std::uint8_t key = GetKey();
        if (Session.LastKeyLocal == 0) {
            // A NUL is dropped alone: the scan code some terminals send after it arrives as an
            // ordinary character, and the chat never waits on the sysop for the caller's key.
            if (key != 0) {
                TypeOnPane(chat, chat.Caller, key, false);
            }
        } else if (key == 0) {
            lastSysopKey = SysopExtendedKey(chat);
        } else {
            lastSysopKey = key;
            TypeOnPane(chat, chat.Sysop, key, true);
        }
    }
}

// Back to the column with backspaces: the line chat does not know the caller's row (a text-only
// caller cannot place the cursor, and the local row is not the caller's once the chat scrolled).
void MoveBackOnLine(std::uint8_t column, std::uint8_t fromColumn) {
    SendString(std::string(static_cast<std::size_t>(fromColumn - column), '\b'));
}

void TypeOnLine(PaneLine& line, std::uint8_t key) {
    if (key == Backspace && !line.Empty()) {
        DropLast(line);
        SendString("\b \b");
    } else if (key >= 32 && key <= 126 && line.Length() < RowWidth) {
        const auto cursorColumn = static_cast<std::uint8_t>(line.Length() + 1);
        line.Append(static_cast<char>(key));
        const std::string_view text = line.View();
        const std::size_t space = line.Length() == RowWidth ? text.rfind(' ') : 0;
        if (space == std::string_view::npos || space == 0) {
            SendChar(key);
            return;
        }
        // The moved word is sent whole, so the key shows once, as its last character.
        const std::size_t p = space + 1;
        Keep(line, p);
        MoveBackOnLine(static_cast<std::uint8_t>(p), cursorColumn);
        SendString(std::string(RowWidth + 1 - p, ' '));
        SendString(line.View());
    } else if (key == Enter) {
        SendString("\r\n");
        line = PaneLine{};
    }
}

void RunLineChat() {
    ClearScreen();
    SendLine("\r\n\nYeAH, " + base::Get(Session.User, UserField::Name) + " HeRE iS YoUR SySoP!");
    PaneLine line;
    const SysopWatch sysop;
    while (AwaitChatKey(sysop)) {
        const std::uint8_t key = GetKey();
        if (TakenByHotKey(key)) {
            continue; // the sysop's hot-key acted: nobody typed
        }
        const bool local = Session.LastKeyLocal != 0;
        const std::uint8_t colour = local ? SysopColour : CallerColour;
        if (Session.Foreground != colour) {
            SetForeground(colour);
        }
        if (local && key == Escape) {
            return;
        }
        TypeOnLine(line, key);
    }
}

} // namespace

void SysopChat() {
    SetForeground(SysopColour);
    SetBackground(0);
    if (Session.Ansi != 0) {
        RunSplitScreen();
    } else {
        RunLineChat();
    }
    SetBackground(0);
    ClearScreen();
    SetForeground(SysopColour);
}

} // namespace door
