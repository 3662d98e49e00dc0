/*
 * Takes the door from its first log line to its exit code. The outermost call logs the arguments
 * that choose nothing, runs start-up, then picks one of three ways through the program from the
 * options A and B. Start-up fills the shared session record and the menu tables, and the chosen
 * path tests its own table before it opens a browser or the menu. Paths end by leaving through a
 * ProgramExit, which is caught at the top and turned into the exit code, so the log line and the
 * final flush still happen.
 */
#include "app/StartUp.h"

#include "app/ControlFile.h"
#include "app/Lightbar.h"
#include "app/LightbarState.h"
#include "app/MainMenu.h"
#include "app/Settings.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/DropFiles.h"
#include "door/ExitInfo.h"
#include "door/HostPaths.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "launcher/LauncherState.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"

#include <string>

namespace app {

using base::Get;
using base::Set;
using door::Session;

void ResetAllState() {
    console::Screen = console::ConsoleState{};
    console::InitRenderer();
    launcher::ResetLauncherState();
    Session = door::DoorSession{};
    Control = ControlSettings{};
    // With the path empty again, PassedOverLines reports nothing until a control file is read
    // anew.
    ControlNotes = ControlFileNotes{};
    Modem.fill(0);
    Lightbar = LightbarState{};
}

std::vector<std::string> IgnoredArguments() {
    const auto& args = platform::Host.Arguments;
    const auto a = door::OptionArgument("A");
    const auto b = door::OptionArgument("B");
    std::vector<std::string> ignored;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Being picked by the option lookup is not enough to count: an argument picked for A whose
        // value is not the bare "+" falls through and is reported as "not /A alone".
        const bool readForA = a == i;
        const bool readForB = b == i;
        if ((readForA && door::GetOption("A") == "+") ||
            (readForB && door::GetOption("B") == "+")) {
            continue;
        }
        std::string why = "no option of the door";
        if (readForA || readForB) {
            why = std::string("not /") + (readForA ? "A" : "B") + " alone";
        } else {
            // Upper-cased so that "/a" matches as well. The first form found in list order gives
            // the letter, so "x-b/a" is put down to A, because "/A" is tried before "-B".
            const std::string upper = door::UpperCase(args[i]);
            for (const char* option : {"/A", "-A", "/B", "-B"}) {
                if (upper.find(option) != std::string::npos) {
                    why = std::string("an earlier argument holds ") + option[1];
                    break;
                }
            }
        }
        std::string told(1, '"');
        told += platform::EscapeOutsideText(args[i]);
        ignored.push_back(told + "\" (" + why + ")");
    }
    return ignored;
}

RunMode ChooseRunMode() {
    if (door::GetOption("A") == "+") {
        return RunMode::AdvertsOnly;
    }
    if (door::GetOption("B") == "+") {
        return RunMode::BulletinsOnly;
    }
    return RunMode::FullMenu;
}

void LeaveToMenu(std::string_view menuName) {
    auto& exit = Session.ExitRecord;
    // Copied out before the fill below zeroes the whole stack. With "MAIN" in entry 1, leaving to
    // "!HANGUP" gives entry 1 "!HANGUP", entry 2 "MAIN" and a depth of 2; deeper entries are
    // dropped.
    const std::string former = Get(exit, door::ExitField::MenuStackEntry(1));
    auto stack = base::Mutable(exit, door::ExitField::MenuStack);
    std::fill(stack.begin(), stack.end(), std::uint8_t{0});
    Set(exit, door::ExitField::MenuStackEntry(1), menuName);
    Set(exit, door::ExitField::MenuStackEntry(2), former);

    // The local echo shows the whole name, even when the stack keeps only eight characters.
    console::SetTextAttribute(15);
    console::WriteText(menuName);

    Set(exit, door::ExitField::MinutesLeft, Session.TimeLeft);
    // Must come before the copy below, which carries the user record into the exit record; set
    // later, the length would miss the file.
    Set(Session.User, door::UserField::ScreenLength, Session.ScreenLength);
    auto user = base::Mutable(exit, door::ExitField::UserData);
    std::copy(Session.User.begin(), Session.User.end(), user.begin());
    Set(exit, door::ExitField::MenuStackDepth, 2);
    platform::LogEvent("leaving to host menu " + std::string(menuName));
    door::WriteExitInfo("");
}

void EndBrowsingRun() {
    door::WriteExitInfo("");
    door::SetBackground(0);
    door::ClearScreen();
    platform::EndProgram(0);
}

void MainFlow() {
    door::EnableStatusLine();
    switch (ChooseRunMode()) {
    case RunMode::AdvertsOnly:
        if (Control.AdvertsTable.Count == 0) {
            door::FatalError(1, "NO ADVERTS TO SHOW! CHECK THE BBS= LINES IN THE CTL-FILE!",
                             NoEntriesDetail("BBS="));
        }
        AdvertsBrowser();
        // Does not return, so control cannot fall into the next case; the same holds for the
        // bulletins run.
        EndBrowsingRun();
    case RunMode::BulletinsOnly:
        if (Control.InfosTable.Count == 0) {
            door::FatalError(1, "NO INFOS/BULLETINS TO SHOW! CHECK THE SUB= LINES IN THE CTL-FILE!",
                             NoEntriesDetail("SUB="));
        }
        InfosBrowser();
        EndBrowsingRun();
    case RunMode::FullMenu:
        // Before the text-only test: a text-only caller needs MAIN= lines too.
        if (Control.MainTable.Count == 0) {
            door::FatalError(1, "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!",
                             NoEntriesDetail("MAIN="));
        }
        if (Session.TextOnly != 0) {
            // No screen is cleared on this way out.
            door::SendString("\r\nGOOD BYE...\r\n");
            LeaveToMenu("!HANGUP");
            platform::EndProgram(0);
        }
        MainMenu();
    }
    // Reached only if the mode matches no case, and keeps the promise that this function never
    // returns.
    platform::EndProgram(0);
}

void RequireCallerOnRemoteLink() {
    const platform::Platform& host = platform::Host;
    // Any one of these conditions makes the check pass. It needs RemoteActive as OpenCallerLink
    // leaves it, so LoadSettings calls it just after that. The null test must stay ahead of
    // OnlyRemote, which is called through the pointer.
    if (Session.ExitInfoMissing == 0 || Session.RemoteActive != 0 || host.Link == nullptr ||
        host.Options.Link.Kind == platform::LinkKind::Stdio || !host.Link->OnlyRemote()) {
        return;
    }
    const std::string setting = door::DropFileSetting(host.Options);
    const std::string bbsDev = door::BbsDevPath(host.Options, host.Environment);
    const std::string here = door::RealPath(".") + " (the current directory)";
    std::string detail =
        "the link " + platform::EscapeOutsideText(host.Options.Link.Text) +
        " carries only a caller on the far side, but there is no EXITINFO.BBS in " + here +
        " and no drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, " +
        "DORINFOn.DEF, DORINFO.n, CHAIN.TXT) " +
        (setting.empty() ? "in " + here : "at " + door::RealPath(setting));
    if (!bbsDev.empty()) {
        detail += ", nor a BBSDEV.DRP at " + door::RealPath(bbsDev);
    }
    detail += ", that names a caller on line: the host writes one of them before it runs the "
              "door (--dropfile names where)";
    door::FatalError(1, "! NO EXITINFO.BBS OR DROP FILE FOR THE CALLER", detail);
}

void StartUp() {
    console::InitConsole();
    console::InitRenderer();
    launcher::ResetLauncherState();
    door::InitDoorSession();
    // Last, because it prints through the console and reads and changes the session set up above.
    LoadSettings();
}

int RunDoor() {
    int code = 0;
    // Done before start-up, so the line is logged even when a missing control file ends the run
    // there.
    if (const auto ignored = IgnoredArguments(); !ignored.empty()) {
        std::string line = "arguments ignored: ";
        for (std::size_t i = 0; i < ignored.size(); ++i) {
            line += (i == 0 ? "" : ", ") + ignored[i];
        }
        platform::LogEvent(line);
    }
    // Only ProgramExit is handled here. Any other exception goes on to main, which logs it as an
    // internal error, and the steps after this block are skipped.
    try {
        StartUp();
        platform::LogEvent("start: caller " + Get(Session.User, door::UserField::Name) + ", link " +
                           platform::Host.Options.Link.Text);
        MainFlow();
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    // Ahead of the flush, so that output it produces is flushed too.
    door::SendPendingMove();
    platform::FlushOutputs();
    platform::LogEvent("end: exit code " + std::to_string(code));
    return code;
}

} // namespace app
