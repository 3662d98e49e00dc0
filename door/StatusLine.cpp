#include "door/StatusLine.h"

#include "console/Console.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace door {

using base::Get;
using base::Set;

namespace {

constexpr std::uint8_t StatusAttribute = 0x70;
constexpr char FieldBlank = '\xB0';

// What DrawStatusLine and the editor leave as they found it. The local colour is kept apart from
// the caller's recorded one: in the middle of a screen file the renderer draws in the file's
// colour, which the recorded colours know nothing of.
struct KeptView {
    std::uint8_t Foreground;
    std::uint8_t Background;
    std::uint8_t Attribute;
    int Column;
    int Row;
};

KeptView EnterStatusWindow() {
    const KeptView kept{Session.Foreground, Session.Background, console::TextAttribute(),
                        console::WhereX(), console::WhereY()};
    const int rows = console::DisplayRows();
    console::SetWindow(1, rows - 1, 80, rows);
    console::SetTextAttribute(StatusAttribute);
    return kept;
}

void LeaveStatusWindow(const KeptView& kept) {
    console::SetWindow(1, 1, 80, console::DisplayRows() - 2);
    Session.Foreground = kept.Foreground;
    Session.Background = kept.Background;
    console::SetTextAttribute(kept.Attribute);
    console::GoToXY(kept.Column, kept.Row);
}

// The sysop who was at a frontend when the edit began has gone (the monitor detached, the
// terminal hung up): nobody is left to end it.
bool SysopLeft(bool presentAtStart) {
    return presentAtStart && !console::SysopPresent();
}

constexpr std::string_view SecurityLabel = "Security: ";
constexpr std::uint8_t SecurityWidth = 5;

// The second row after the security level. Each tag keeps its column whether the others are
// there or not.
std::string SecondRowRest() {
    std::string rest = "  Time: " + NumberToText(Session.TimeLeft) + " mins     ";
    rest += Session.Iemsi != 0 ? "(IEMSI)" : "       ";
    rest += Session.Ansi != 0 ? "(ANSI)" : "      ";
    rest += Session.Avatar != 0 ? "(AVT)" : "     ";
    rest += Session.Rip != 0 ? "(RIP)" : "     ";
    return rest;
}

} // namespace

void EnableStatusLine() {
    Session.StatusLineOn = 1;
    RestartStatusTick(180);
}

void DrawStatusLine() {
    const KeptView kept = EnterStatusWindow();
    const UserRecord& user = Session.User;
    std::string first = Get(user, UserField::Name);
    if (const std::string handle = Get(user, UserField::Handle); !handle.empty()) {
        first += " (" + handle + ")";
    }
    first += " of " + Get(user, UserField::Location) + " at " + NumberToText(Session.Baud);
    if (Session.ErrorFree != 0) {
        first += "/ARQ";
    }
    first += " BPS ";
    console::GoToXY(1, 1);
    console::WriteText(first);
    console::ClearToEndOfLine();

    console::GoToXY(1, 2);
    console::WriteText(std::string(SecurityLabel) + NumberToText(Get(user, UserField::Security)) +
                       SecondRowRest());
    console::ClearToEndOfLine();

    LeaveStatusWindow(kept);
    RestartStatusTick(0);
}

void ShowStatusNotice(std::string_view text) {
    const KeptView kept = EnterStatusWindow();
    console::GoToXY(1, 1);
    console::WriteRun(text.substr(0, 79));
    console::ClearToEndOfLine();
    LeaveStatusWindow(kept);
    RestartStatusTick(0);
}

void EditSecurity() {
    if (Get(Session.User, UserField::Name).empty()) {
        return;
    }
    const bool sysopAtStart = console::SysopPresent();
    const KeptView kept = EnterStatusWindow();
    // The row is laid out around the field, so that the field overwrites none of its text.
    const int fieldColumn = static_cast<int>(SecurityLabel.size()) + 1;
    console::GoToXY(1, 2);
    console::WriteText(SecurityLabel);
    console::GoToXY(fieldColumn + SecurityWidth, 2);
    console::WriteText(SecondRowRest());
    console::ClearToEndOfLine();
    console::GoToXY(fieldColumn, 2);
    std::string text = NumberToText(Get(Session.User, UserField::Security));
    const base::KeySet digits{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (;;) {
        EditField(text, SecurityWidth, digits);
        if (SysopLeft(sysopAtStart)) {
            break; // the level stays as it was
        }
        // At most five digits, so the value always fits before it is compared.
        std::uint32_t value = 0;
        for (const char digit : text) {
            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        }
        if (!text.empty() && value < 65536) {
            Set(Session.User, UserField::Security, static_cast<std::uint16_t>(value));
            break;
        }
        console::Tone(1000);
        RetraceDelay(10);
        console::Silence();
        console::WriteText(std::string(text.size(), '\b'));
    }
    LeaveStatusWindow(kept);
    if (Session.StatusLineOn != 0) {
        DrawStatusLine();
    }
}

void EditField(std::string& text, std::uint8_t width, const base::KeySet& allowed) {
    const bool sysopAtStart = console::SysopPresent();
    const std::string old = text;
    console::WriteText(std::string(width, FieldBlank) + std::string(width, '\b') + text);
    std::size_t room = std::max<std::size_t>(width, text.size());
    for (;;) {
        if (!console::KeyWaiting()) {
            if (SysopLeft(sysopAtStart)) {
                // As Enter on the value the field began with.
                console::WriteText(std::string(text.size(), '\b') + std::string(room, FieldBlank) +
                                   std::string(room, '\b') + old);
                text = old;
                return;
            }
            AwaitSysopInput();
            continue;
        }
        const std::uint8_t key = console::ReadKey();
        if (key == 13) {
            return;
        }
        if (key == 8) {
            if (!text.empty()) {
                text.pop_back();
                console::WriteText("\b\xB0\b");
            }
        } else if (text.size() < room && allowed.Contains(key)) {
            text.push_back(static_cast<char>(key));
            console::WriteChar(key);
        }
    }
}

} // namespace door
