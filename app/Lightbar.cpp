#include "app/Lightbar.h"

#include "app/Animations.h"
#include "app/Settings.h"
#include "base/KeySet.h"
#include "base/ScanCodes.h"
#include "console/Console.h"
#include "door/FileDisplay.h"
#include "door/HotKeys.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

using door::Session;

namespace {

constexpr std::uint8_t ScrambleMask = 0xA7;

template <std::size_t N>
struct Scrambled {
    std::array<char, N - 1> Bytes{};
};

template <std::size_t N>
consteval Scrambled<N> Scramble(const char (&plain)[N]) {
    Scrambled<N> out;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        out.Bytes[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^ ScrambleMask);
    }
    return out;
}

// Only the scrambled bytes are kept in the program; characters 7 to 26 are the banner's.
constexpr auto FarewellLine = Scramble("[TRV] See you soon, caller (C) the TREVOLAN crew!");
static_assert(FarewellLine.Bytes.size() == 49);

// The time of one of the key polls the door's timings were first counted in: the retrace wait of
// a delay unit between two polls and the poll's own.
std::chrono::microseconds PassTime() {
    return platform::Host.Options.DelayUnit + door::PollTime();
}

// Waits for a key for as long as readablePolls polls took: a key that has come by then is read,
// one that comes later stays unread. Bytes already received are read at once. A sysop's hot-key
// meanwhile is no part of the sequence: the wait goes on for the caller's key.
bool FollowingKey(int readablePolls, std::uint8_t& key) {
    const door::Deadline until = door::Now() + PassTime() * readablePolls;
    for (;;) {
        if (door::AwaitKey(until)) {
            key = door::GetKey();
            if (!door::TakenByHotKey(key)) {
                return true;
            }
            continue;
        }
        if (door::Now() >= until) {
            return false;
        }
    }
}

std::uint16_t ParkingRow() {
    const std::uint16_t limit = console::DisplayRows() >= 26 ? 48 : 23;
    return std::min(Session.ScreenLength, limit);
}

// One browser's settings, read afresh at each use: a command may have reloaded them.
struct Browser {
    const MenuTable& Table;
    std::uint16_t X;
    std::uint16_t Y;
    std::uint8_t Rows;
    const base::BoundedString<80>& Background;
    bool ClearsScreen;
};

Browser InfosSettings() {
    return {Control.InfosTable, Control.SubX,          Control.SubY,
            Control.SubWindow,  Control.SubBackground, false};
}

Browser AdvertsSettings() {
    return {Control.AdvertsTable,      Control.AddsX, Control.AddsY, Control.AddsWindow,
            Control.AdvertsBackground, true};
}

// The reader refuses windows under 2 rows; a settings record that never went through it still
// must not divide by zero.
int WindowRows(const Browser& b) {
    return std::max<int>(b.Rows, 1);
}

int PageOf(const Browser& b, int entry) {
    return entry < 1 ? 0 : (entry - 1) / WindowRows(b);
}

std::uint8_t RowOf(const Browser& b, int entry) {
    const int offset = entry < 1 ? 0 : (entry - 1) % WindowRows(b);
    return static_cast<std::uint8_t>(b.Y + offset);
}

// Entries past Count are not the table's, whatever a longer table left in their places.
std::string_view LabelOf(const MenuTable& table, int entry) {
    if (entry < 1 || entry > static_cast<int>(table.Entries.size()) || entry > table.Count) {
        return {};
    }
    return table.Entries[static_cast<std::size_t>(entry - 1)].Label.View();
}

bool Animating() {
    return Control.AnimateSpeed > 0;
}

// With the window at column 1 there is no column for the left frame: it is neither drawn nor
// erased, so the label is never pushed one column to the right on the caller's screen.
bool HasLeftFrameColumn(const Browser& b) {
    return b.X > 1;
}

void DrawWindow(const Browser& b, int page) {
    const std::uint8_t blankWidth =
        static_cast<std::uint8_t>(b.Table.Entries[0].Label.View().size());
    for (int i = 1; i <= b.Rows; ++i) {
        door::MoveCursor(static_cast<std::uint8_t>(b.X), static_cast<std::uint8_t>(b.Y + i - 1));
        const bool selected = static_cast<int>(Lightbar.Selection) - page * b.Rows == i;
        door::SetBackground(selected ? Control.LightbarBackground : Control.NormalBackground);
        const int entry = page * b.Rows + i;
        const std::string_view label = LabelOf(b.Table, entry);
        if (!label.empty()) {
            DrawMenuItem(label);
        } else {
            door::SendString(door::RepeatChar(' ', blankWidth));
        }
    }
}

void Unhighlight(const Browser& b) {
    const int entry = Lightbar.PreviousSelection;
    door::SetBackground(Control.NormalBackground);
    if (Animating() && HasLeftFrameColumn(b)) {
        door::MoveCursor(static_cast<std::uint8_t>(b.X - 1), RowOf(b, entry));
        door::SendString(" ");
    } else {
        door::MoveCursor(static_cast<std::uint8_t>(b.X), RowOf(b, entry));
    }
    DrawMenuItem(LabelOf(b.Table, entry));
    if (Animating()) {
        door::SendString(" ");
    }
}

void DrawFrame(const base::BoundedString<20>& frames, std::uint8_t column, std::uint8_t row,
               std::uint16_t counter) {
    if (frames.View().empty()) {
        return;
    }
    door::MoveCursor(column, row);
    const std::uint8_t speed = Control.AnimateSpeed;
    const std::size_t frame = counter / speed;
    if (counter % speed == 0 && frame >= 1 && frame <= frames.View().size()) {
        door::SendChar(static_cast<std::uint8_t>(frames.View()[frame - 1]));
    }
}

// The counter after one pass.
std::uint16_t NextCount(std::uint16_t counter) {
    ++counter;
    if (counter > Control.AnimateSpeed * Control.AnimateLeft.View().size()) {
        counter = 1;
    }
    return counter;
}

// The passes of the animation go by time, one each PassTime whether a key came or not. All
// that have gone by since lastPass are made at once: only the last frame among them is drawn,
// since each frame covers the one before.
void Animate(const Browser& b, std::uint16_t& counter, door::Deadline& lastPass) {
    const auto pass = PassTime();
    const auto passes = (door::Now() - lastPass) / pass;
    if (passes <= 0) {
        return;
    }
    lastPass += pass * passes;
    const std::uint8_t speed = Control.AnimateSpeed;
    std::optional<std::uint16_t> drawn;
    for (long long i = 0; i < passes; ++i) {
        if (counter % speed == 0) {
            drawn = counter;
        }
        counter = NextCount(counter);
    }
    if (!drawn) {
        return;
    }
    const int entry = Lightbar.Selection;
    const std::uint8_t row = RowOf(b, entry);
    if (HasLeftFrameColumn(b)) {
        DrawFrame(Control.AnimateLeft, static_cast<std::uint8_t>(b.X - 1), row, *drawn);
    }
    const std::size_t right = b.X + LabelOf(b.Table, entry).size();
    DrawFrame(Control.AnimateRight, static_cast<std::uint8_t>(right), row, *drawn);
}

// When the next pass that draws a frame is due; Forever when none ever will (no frames, or a
// counter that the empty left frames keep at 1).
door::Deadline NextFrameDue(std::uint16_t counter, door::Deadline lastPass) {
    const std::uint8_t speed = Control.AnimateSpeed;
    const bool noFrames = Control.AnimateLeft.View().empty() && Control.AnimateRight.View().empty();
    if (noFrames || (Control.AnimateLeft.View().empty() && counter % speed != 0)) {
        return door::Forever;
    }
    const int passesBefore = (speed - counter % speed) % speed;
    return lastPass + PassTime() * (passesBefore + 1);
}

void DrawBrowserScreen(const Browser& b, int page, std::uint16_t& counter) {
    door::SetBackground(0);
    if (b.ClearsScreen) {
        door::ClearScreen();
    }
    if (!b.Background.View().empty()) {
        std::uint8_t unused = 0;
        door::ShowFile(b.Background.View(), {}, {}, unused);
    }
    // A background screen leaves the caller's terminal in colours the door cannot tell, so the
    // remembered colours go back to black: the next colour set is sent unless it is black,
    // which the screen is then trusted to have left.
    Session.Foreground = 0;
    Session.Background = 0;
    DrawWindow(b, page);
    DrawBanner();
    counter = Control.AnimateSpeed;
    door::SetBackground(Control.LightbarBackground);
    door::SetForeground(Control.LightbarForeground);
}

// The key loop until Enter or Escape; false when a reloaded table has no entries left.
bool BrowseKeys(Browser (*settings)(), int& page, std::uint16_t& counter) {
    door::Deadline lastPass = door::Now();
    do {
        const Browser b = settings();
        bool redrawn = false;
        ReadLightbarKey(Animating() ? NextFrameDue(counter, lastPass) : door::Forever);
        if (b.Table.Count == 0) {
            // A command emptied the table: there is nothing left to select or act on.
            return false;
        }
        WrapSelection(b.Table.Count);
        if (Animating()) {
            Animate(b, counter, lastPass);
        }
        if (PageOf(b, Lightbar.Selection) != page) {
            page = PageOf(b, Lightbar.Selection);
            Unhighlight(b);
            DrawWindow(b, page);
            redrawn = true;
        }
        if (Lightbar.LastKey == KeyUp || Lightbar.LastKey == KeyDown) {
            if (!redrawn) {
                Unhighlight(b);
            }
            door::SetBackground(Control.LightbarBackground);
            door::MoveCursor(static_cast<std::uint8_t>(b.X), RowOf(b, Lightbar.Selection));
            DrawMenuItem(LabelOf(b.Table, Lightbar.Selection));
            if (Animating()) {
                const std::uint8_t speed = Control.AnimateSpeed;
                counter = static_cast<std::uint16_t>(counter / speed * speed);
                if (counter == 0) {
                    counter = speed;
                }
            }
        }
    } while (Lightbar.LastKey != KeyEnter && Lightbar.LastKey != KeyEscape);
    return true;
}

void ActOnInfo(const std::string& action) {
    if (action == "*ANSIADDS" && Control.AdvertsTable.Count > 0) {
        AdvertsBrowser();
        // The Escape that ended the adverts does not end the infos as well.
        Lightbar.LastKey = KeyNone;
    }
    if (!action.empty() && action[0] == '@') {
        RunCommand(action);
    }
    if (action.empty() || (action[0] != '@' && action[0] != '*')) {
        ShowEntryScreen(action);
    }
}

void RunBrowser(Browser (*settings)(), bool infos) {
    const auto saved = static_cast<std::uint8_t>(Lightbar.Selection);
    Lightbar.Selection = 1;
    int page = 0;
    std::uint16_t counter = 0;
    for (;;) {
        DrawBrowserScreen(settings(), page, counter);
        if (!BrowseKeys(settings, page, counter)) {
            break;
        }
        if (Lightbar.LastKey == KeyEnter) {
            door::SetBackground(0);
            door::ClearScreen();
            const Browser b = settings();
            // A copy: a command reloads the tables under it.
            const std::string action(
                b.Table.Entries[static_cast<std::size_t>(Lightbar.Selection - 1)].Action.View());
            if (infos) {
                ActOnInfo(action);
            } else {
                ShowEntryScreen(action);
            }
        }
        if (Lightbar.LastKey == KeyEscape) {
            break;
        }
    }
    Lightbar.Selection = saved;
}

} // namespace

void ReadLightbarKey(door::Deadline until) {
    door::MoveCursor(1, static_cast<std::uint8_t>(ParkingRow()));
    Lightbar.LastKey = KeyNone;
    // A hot-key's 0 is no key, never the NUL before a caller's scan code: the caller's next key
    // would be taken for one (an "H" for the up arrow).
    if (door::AwaitKey(until)) {
        if (const std::uint8_t key = door::GetKey(); !door::TakenByHotKey(key)) {
            Lightbar.LastKey = key;
        }
    }
    switch (Lightbar.LastKey) {
    case '8': Lightbar.LastKey = KeyUp; break;
    case '2': Lightbar.LastKey = KeyDown; break;
    case '4': Lightbar.LastKey = KeyLeft; break;
    case '6': Lightbar.LastKey = KeyRight; break;
    default: break;
    }
    std::uint8_t next = 0;
    if (Lightbar.LastKey == KeyEscape) {
        if (FollowingKey(7, next) && next == '[') {
            Lightbar.LastKey = '[';
            if (FollowingKey(7, next)) {
                switch (next) {
                case 'A': Lightbar.LastKey = KeyUp; break;
                case 'B': Lightbar.LastKey = KeyDown; break;
                case 'C': Lightbar.LastKey = KeyRight; break;
                case 'D': Lightbar.LastKey = KeyLeft; break;
                default: Lightbar.LastKey = next; break;
                }
            }
        }
    }
    // Not an else: a NUL that came after "ESC [" waits for its scan code as well.
    if (Lightbar.LastKey == 0) {
        if (FollowingKey(14, next)) {
            switch (next) {
            case base::ScanUp: Lightbar.LastKey = KeyUp; break;
            case base::ScanDown: Lightbar.LastKey = KeyDown; break;
            case base::ScanLeft: Lightbar.LastKey = KeyLeft; break;
            case base::ScanRight: Lightbar.LastKey = KeyRight; break;
            default: Lightbar.LastKey = next; break;
            }
        }
    }
    if (Lightbar.LastKey == KeyUp || Lightbar.LastKey == KeyDown) {
        Lightbar.PreviousSelection = Lightbar.Selection;
        if (Lightbar.LastKey == KeyDown) {
            ++Lightbar.Selection;
        } else {
            --Lightbar.Selection;
        }
    }
}

void WrapSelection(std::uint8_t count) {
    if (Lightbar.Selection == 0) {
        Lightbar.Selection = count;
    } else if (Lightbar.Selection > count) {
        Lightbar.Selection = 1;
    }
}

void DrawMenuItem(std::string_view label) {
    door::SetForeground(Session.Background == Control.LightbarBackground
                            ? Control.LightbarForeground
                            : Control.NormalForeground);
    door::SendString(label);
}

void DrawBanner() {
    door::SetForeground(1);
    door::SetBackground(0);
    door::MoveCursor(1, 23);
    door::SendString("TREVOLAN V1.2\xE1");
    door::MoveCursor(60, 23);
    const std::string line =
        UnscrambleText(std::string_view(FarewellLine.Bytes.data(), FarewellLine.Bytes.size()));
    door::SendString(std::string_view(line).substr(6, 20));
}

std::string UnscrambleText(std::string_view stored) {
    std::string text(stored);
    for (char& c : text) {
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ ScrambleMask);
    }
    return text;
}

void RunCommand(std::string_view action) {
    const std::string command(action.empty() ? std::string_view{} : action.substr(1));
    platform::Platform& host = platform::Host;
    platform::FlushOutputs();
    // The sysop's terminal first, so that a caller on the same terminal gets it in the host's
    // mode, not in the frontend's.
    if (host.Local != nullptr) {
        host.Local->Suspend();
    }
    const platform::LentLink lent =
        host.Link != nullptr ? host.Link->LendToChild() : platform::LentLink{};
    const int port = lent.PortNumber >= 0 ? lent.PortNumber : Session.CommPort + 1;
    const std::string tail = command + door::NumberToText(port);

    std::string failure;
    if (host.Processes != nullptr) {
        platform::ProcessRequest request;
        request.Program = "/bin/sh";
        request.Arguments = {"/bin/sh", "-c", tail};
        request.Environment = host.Environment.Entries;
        if (host.Files != nullptr) {
            request.WorkingDirectory = host.Files->HostPath("").value_or(std::string{});
        }
        request.Streams = lent.Streams;
        request.Inherited = lent.Descriptor;
        request.HangupWatch = lent.Line;
        platform::LogEvent("command: " + tail);
        const platform::ProcessEnd end = host.Processes->Run(request);
        // A command that cannot be started is not the caller's business: it goes to the log, and
        // to the sysop's status line until its next redraw.
        if (end.How == platform::ProcessEnd::Kind::NotStarted) {
            platform::LogEvent("command not started, DOS error " + std::to_string(end.Value));
            failure = "Command not started (DOS error " + std::to_string(end.Value) + "): " + tail;
        } else if (end.How == platform::ProcessEnd::Kind::Exited) {
            platform::LogEvent("command ended, exit code " + std::to_string(end.Value));
            // The shell's own codes for a program it did not find, or could not run.
            if (end.Value == 126 || end.Value == 127) {
                failure = std::string(end.Value == 127 ? "Command not found" : "Command not run") +
                          " (exit code " + std::to_string(end.Value) + "): " + tail;
            }
        } else {
            platform::LogEvent("command ended by signal " + std::to_string(end.Value));
        }
    }

    if (host.Link != nullptr) {
        host.Link->TakeBackFromChild();
    }
    if (host.Local != nullptr) {
        host.Local->Resume();
    }
    door::ForgetCallerCursor(); // the command may have drawn anywhere
    door::RestartStatusTick(162);
    if (!failure.empty()) {
        door::ShowStatusNotice(failure);
    }
    LoadSettings();
}

void ShowEntryScreen(std::string_view name) {
    std::string file(name);
    if (console::DisplayRows() >= 49 && Control.Use48Lines != 0 &&
        door::FileExists(file + "48.a??")) {
        file += "48";
    }
    door::ShowFile(file, base::KeySet{'S', 's'}, base::KeySet{}, Lightbar.LastKey);
    PressEnterPrompt();
}

void InfosBrowser() {
    RunBrowser(InfosSettings, true);
}

void AdvertsBrowser() {
    RunBrowser(AdvertsSettings, false);
}

} // namespace app
