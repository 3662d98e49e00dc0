/*
 * Builds a small BBS directory, runs the door in it over test doubles and answers questions about
 * what the caller saw. The constructor writes the host files; the test may then change Control,
 * TallScreen, the files and the queued keys, all of which must happen before Run. Run points the
 * global platform at this object's members and turns the door's exit into a return value. The
 * queries afterwards work from the recorded bytes and key marks, or from the host file on disk.
 */
#include "tests/app/MenuRun.h"

#include "app/Lightbar.h"
#include "app/StartUp.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/ExitInfo.h"
#include "door/Link.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "tests/support/VirtualTerminal.h"
#include "tests/support/WholeRun.h"

namespace menus {

using door::Session;

// Appends at index Count, so the table must still have a free slot, and entries keep the order in
// which they are added.
void AddEntry(app::MenuTable& table, std::string label, std::string action) {
    auto& entry = table.Entries[table.Count];
    ++table.Count;
    entry.Label = label;
    entry.Action = action;
}

// Lit items read as attribute 1E and normal ones as 0B, which the tests compare against. The
// adverts window has two rows for three adverts, so that list does not fit on one page, while the
// three infos just fill theirs.
app::ControlSettings SampleControl() {
    app::ControlSettings c;
    c.MainX = 5;
    c.MainY = 5;
    c.SubX = 10;
    c.SubY = 4;
    c.SubWindow = 3;
    c.AddsX = 20;
    c.AddsY = 3;
    c.AddsWindow = 2;
    c.LightbarForeground = 14;
    c.LightbarBackground = 1;
    c.NormalForeground = 11;
    c.NormalBackground = 0;
    AddEntry(c.MainTable, "Bulletins", "*SUBMENU");
    AddEntry(c.MainTable, "Adverts", "*ANSIADDS");
    AddEntry(c.MainTable, "News", "NEWS");
    AddEntry(c.MainTable, "Log off", "*LOGOUT GOODBYE.MNU");
    AddEntry(c.MainTable, "Back to BBS", "!MAIN.MNU");
    AddEntry(c.InfosTable, "Rules", "RULES");
    AddEntry(c.InfosTable, "Other boards", "*ANSIADDS");
    AddEntry(c.InfosTable, "History", "HISTORY");
    AddEntry(c.AdvertsTable, "Board One", "ONE");
    AddEntry(c.AdvertsTable, "Board Two", "TWO");
    AddEntry(c.AdvertsTable, "Board Three", "THREE");
    return c;
}

// The positions, windows and entries repeat those of SampleControl and have to be changed together
// with it, or a menu would alter after a command that left the file alone.
std::string SampleControlFile() {
    return "MainX=5\r\nMainY=5\r\nSubX=10\r\nSubY=4\r\nSubWindow=3\r\nAddsX=20\r\nAddsY=3\r\n"
           "AddsWindow=2\r\nNormal-Background=0\r\n"
           "MAIN=Bulletins#*SUBMENU\r\nMAIN=Adverts#*ANSIADDS\r\nMAIN=News#NEWS\r\n"
           "MAIN=Log off#*LOGOUT GOODBYE.MNU\r\nMAIN=Back to BBS#!MAIN.MNU\r\n"
           "SUB=Rules#RULES\r\nSUB=Other boards#*ANSIADDS\r\nSUB=History#HISTORY\r\n"
           "BBS=Board One#ONE\r\nBBS=Board Two#TWO\r\nBBS=Board Three#THREE\r\n";
}

MenuRun::MenuRun(CallerKind kind, const tools::FieldList& extra) {
    Bbs.MakeDir("TXT");
    // A text-only caller is one with both ansi and avatar at 0; there is no separate field for it.
    tools::FieldList fields{{"clear", "0"},
                            {"ansi", kind == CallerKind::Ansi ? "1" : "0"},
                            {"avatar", kind == CallerKind::Avatar ? "1" : "0"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    Bbs.StandardNode(fields);
    Bbs.Write("MODEM.RA", tools::FieldList{{"comport", "1"}, {"speed", "38400"}});
    Bbs.WriteText("TREVLN!.CTL", SampleControlFile());
}

int MenuRun::Run(const std::vector<std::string>& arguments) {
    // The door keeps its state in globals, so what an earlier run left has to go before the
    // doubles are put in place.
    support::ResetEverything();
    files =
        std::make_unique<posix::PosixFileView>(Bbs.Dir(), std::vector<platform::DriveMapping>{});
    auto& host = platform::Host;
    host.Time = &Clock;
    host.Files = files.get();
    host.Processes = &processes;
    host.Link = &Link;
    host.Local = &Keyboard;
    host.Events = &Log;
    // The menu commands of the tests, such as cp and touch, are found through this PATH.
    host.Environment.Entries = {"RA=" + Bbs.Dir(), "PATH=/usr/bin:/bin"};
    host.Arguments = arguments;
    // Stays -1 if MainFlow returns without throwing ProgramExit, which keeps that apart from an
    // exit with code 0.
    int code = -1;
    try {
        console::InitConsole();
        console::InitRenderer();
        if (TallScreen) {
            console::SetTextMode(console::ColourText80 + console::Font8x8);
        }
        door::InitDoorSession();
        door::ReadExitInfo("");
        // A port that fails to open sets the rate to 0, and the next test then leaves the session
        // unmarked as remote.
        if (!door::FossilInit(Session.CommPort)) {
            Session.Baud = 0;
        }
        if (Session.Baud > 0) {
            Session.RemoteActive = 1;
        }
        app::Control = Control;
        app::Lightbar.PreviousSelection = 1;
        app::MainFlow();
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    // Host holds plain pointers to members of this object, so they are dropped before the object
    // can be destroyed.
    platform::Host = platform::Platform{};
    return code;
}

std::string MenuRun::CallerRow(int row) const {
    support::VirtualTerminal vt;
    vt.Feed(Sent());
    return vt.Row(row);
}

std::string MenuRun::CallerAttribute(int column, int row) const {
    support::VirtualTerminal vt;
    vt.Feed(Sent());
    return vt.AttributeAt(column, row);
}

// Marks[key] is the number of bytes sent when that key was read. With two keys typed, 0 and 1 cut
// the text at their marks and 2 gives all of it.
std::string MenuRun::SentBefore(std::size_t key) const {
    const std::string all = Sent();
    return all.substr(0, key < Link.Marks.size() ? Link.Marks[key] : all.size());
}

std::string MenuRun::SentBetween(std::size_t from, std::size_t to) const {
    const std::string all = Sent();
    const auto at = [&](std::size_t key) {
        return key < Link.Marks.size() ? Link.Marks[key] : all.size();
    };
    // The second argument is a length, so from must not lie after to.
    return all.substr(at(from), at(to) - at(from));
}

std::string MenuRun::CallerRowBefore(std::size_t key, int row) const {
    support::VirtualTerminal vt;
    // The bytes are replayed from the very start, because colours and cursor position carry over
    // from earlier output.
    vt.Feed(SentBefore(key));
    return vt.Row(row);
}

std::string MenuRun::CallerAttributeBefore(std::size_t key, int column, int row) const {
    support::VirtualTerminal vt;
    vt.Feed(SentBefore(key));
    return vt.AttributeAt(column, row);
}

// An entry takes 9 bytes, a length and up to eight characters, so entry 1 starts at 1320 and entry
// 2 at 1329. A file too short for the entry gives "?", which cannot be confused with an empty
// name.
std::string MenuRun::ExitMenu(int entry) const {
    const auto bytes = Bbs.Read("EXITINFO.BBS");
    const std::size_t at = 1320 + 9 * static_cast<std::size_t>(entry - 1);
    if (bytes.size() < at + 9) {
        return "?";
    }
    return std::string(bytes.begin() + static_cast<long>(at) + 1,
                       bytes.begin() + static_cast<long>(at) + 1 + bytes[at]);
}

} // namespace menus
