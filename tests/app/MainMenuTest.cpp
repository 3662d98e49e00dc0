/*
 * Runs the door with typed keys and checks the main menu from the caller's side: where the bar
 * stands, what bytes go out and which menu name the host finds in EXITINFO.BBS. Keys are queued
 * before Run, and the run plays them through to the exit code. Indexes passed to the helpers count
 * typed keys from 0 and mean the moment before that key is read, so index 1 shows what key 0 did.
 * An index past the last key means the end of the run.
 */
#include "app/MainMenu.h"

#include "tests/app/MenuRun.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using menus::CallerKind;
using menus::Down;
using menus::Enter;
using menus::Escape;
using menus::MenuRun;
using menus::Pad;
using menus::Up;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after a match, not after its end, so overlapping matches
    // would count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct LeaveCase {
    const char* Name;
    std::string Action;
    std::string Menu; // the host menu left to, as EXITINFO.BBS holds it
};

std::ostream& operator<<(std::ostream& out, const LeaveCase& c) {
    return out << c.Name;
}

class LeavingTheMenu : public ::testing::TestWithParam<LeaveCase> {};

// Down moves from "Stay" to the entry under test and Enter takes it. Enter is key 1, so
// SentBetween(1, 2) is what was sent from Enter to the end of the run.
TEST_P(LeavingTheMenu, PutsTheNamedMenuOnTheHostsStack) {
    const LeaveCase& c = GetParam();
    MenuRun run;
    run.Control.MainTable = {};
    menus::AddEntry(run.Control.MainTable, "Stay", "NEWS");
    menus::AddEntry(run.Control.MainTable, "Leave", c.Action);
    run.Link.Type(Down);
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.ExitMenu(1), c.Menu);
    EXPECT_EQ(run.ExitMenu(2), "MAIN"); // what entry 1 held before
    EXPECT_EQ(run.Bbs.Read("EXITINFO.BBS").at(1770), 2);
    // The touch command in one of the cases would create this file, so its absence shows that the
    // entry was taken as a menu name and not run.
    EXPECT_FALSE(run.Bbs.Exists("ran"));
    // Both screens are cleared to black before the name is echoed locally.
    EXPECT_NE(run.SentBetween(1, 2).rfind("\x1b[2J"), std::string::npos);
}

// The name starts at a fixed character, 9 after *LOGOUT and 2 otherwise, counted from 1, ends
// before ".MNU" and is cut to eight. In "*LOGOUTGOODBYE.MNU" character 9 is the first O, which
// gives OODBYE; in "X.MNU" character 2 is already the dot, which gives an empty name; "touch ran;"
// is cut to "touch ra".
INSTANTIATE_TEST_SUITE_P(
    MainMenu, LeavingTheMenu,
    ::testing::Values(LeaveCase{"LogoutWithBlank", "*LOGOUT GOODBYE.MNU", "GOODBYE"},
                      LeaveCase{"LogoutWithoutBlankLosesALetter", "*LOGOUTGOODBYE.MNU", "OODBYE"},
                      LeaveCase{"LogoutWithoutMenuFile", "*LOGOUT now", ""},
                      LeaveCase{"LogoutNameCutToEight", "*LOGOUT FAREWELLS.MNU", "FAREWELL"},
                      LeaveCase{"MenuFile", "!MAIN.MNU", "MAIN"},
                      LeaveCase{"MenuFileLosesItsFirstCharacter", "MAIN.MNU", "AIN"},
                      LeaveCase{"MenuFileTooEarly", "X.MNU", ""},
                      LeaveCase{"CommandWithMenuFileNeverRuns", "@touch ran;.MNU", "touch ra"}),
    [](const auto& param) { return std::string(param.param.Name); });

// With one entry, Down wraps to the same entry, so the old and the new item share a cell. The
// normal drawing has to come first, or it would paint over the bar.
TEST(MainMenu, OneEntryRedrawsItselfNormalThenLit) {
    MenuRun run;
    run.Control.MainTable = {};
    menus::AddEntry(run.Control.MainTable, "Only", "!MAIN.MNU");
    run.Link.Type(Down);
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 0);
    const std::string moved = run.SentBetween(0, 1);
    const std::size_t normal = moved.find("\x1b[5;5H");
    const std::size_t lit = moved.find("\x1b[5;5H", normal + 1);
    ASSERT_NE(normal, std::string::npos) << moved;
    ASSERT_NE(lit, std::string::npos);
    EXPECT_EQ(Count(moved, "Only"), 2U);
    EXPECT_EQ(run.CallerAttributeBefore(1, 5, 5), "1E");
}

// Entry n is on row 4 + n, so the five entries take rows 5 to 9. The first Up goes from entry 1 to
// 5, Down goes back to 1, and the last Up returns to 5, which Enter takes.
TEST(MainMenu, UpAndDownWrapAroundTheTable) {
    MenuRun run;
    for (const auto& key : {Up, Down, Up, Enter}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.CallerRowBefore(0, 5), Pad(5, "Bulletins"));
    EXPECT_EQ(run.CallerAttributeBefore(0, 5, 5), "1E");
    EXPECT_EQ(run.CallerAttributeBefore(0, 5, 9), "0B");
    EXPECT_EQ(run.CallerAttributeBefore(1, 5, 9), "1E"); // up on entry 1: the last entry
    EXPECT_EQ(run.CallerAttributeBefore(1, 5, 5), "0B");
    EXPECT_EQ(run.CallerAttributeBefore(2, 5, 5), "1E"); // down on the last: entry 1
    EXPECT_EQ(run.ExitMenu(1), "MAIN");
}

// The first Enter opens nothing, so the whole answer to it is one clear and a fresh menu. Up then
// wraps from entry 1 to 3, the way out.
TEST(MainMenu, AdvertsWithNoAdvertsOnlyRedrawTheMenu) {
    MenuRun run;
    run.Control.AdvertsTable = {};
    run.Control.MainTable = {};
    menus::AddEntry(run.Control.MainTable, "Adverts", "*ANSIADDS");
    menus::AddEntry(run.Control.MainTable, "Infos", "*SUBMENU");
    menus::AddEntry(run.Control.MainTable, "Leave", "!MAIN.MNU");
    for (const auto& key : {Enter, Up, Enter}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(), 0);
    const std::string redraw = run.SentBetween(0, 1);
    EXPECT_EQ(Count(redraw, "\x1b[2J"), 1U);
    EXPECT_NE(redraw.find("Adverts"), std::string::npos);
    EXPECT_EQ(run.CallerAttributeBefore(1, 5, 5), "1E"); // still on entry 1
    EXPECT_EQ(run.ExitMenu(1), "MAIN");
}

// Counted from 0, the Escapes are keys 1 and 4, so indexes 1 and 4 see the open browsers, and 2
// and 5 the menu after they closed. The last three Downs reach entry 5 only if the selection came
// back as 2.
TEST(MainMenu, BrowsersGiveTheMenuItsSelectionBack) {
    MenuRun run;
    // Bulletins, then Escape; down to Adverts, then Escape; down to "Back to BBS".
    for (const auto& key : {Enter, Escape, Down, Enter, Escape, Down, Down, Down, Enter}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.CallerRowBefore(1, 4), Pad(10, "Rules")); // the infos window
    EXPECT_EQ(run.CallerAttributeBefore(2, 5, 5), "1E");    // back on Bulletins
    EXPECT_EQ(run.CallerRowBefore(4, 3), Pad(20, "Board One"));
    EXPECT_EQ(run.CallerAttributeBefore(5, 5, 6), "1E"); // back on Adverts
    EXPECT_NE(run.CallerAttributeBefore(5, 5, 5), "1E");
    EXPECT_EQ(run.ExitMenu(1), "MAIN");
}

TEST(MainMenu, TheMenuIsDrawnOverBlackWhateverTheTerminalShowedAndWithTheBanner) {
    MenuRun run;
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 0);
    // The session believes the background is blue, so black is sent before the clear.
    EXPECT_EQ(run.SentBefore(0).substr(0, 12), "\x1b[37;40m\x1b[2J");
    EXPECT_NE(run.CallerRowBefore(0, 23).find("TREVOLAN V1.2"), std::string::npos);
    EXPECT_NE(run.SentBefore(0).find("\x1b[23;60HSee you soon, caller"), std::string::npos);
    EXPECT_EQ(run.CallerAttributeBefore(0, 60, 23), "01");
    EXPECT_EQ(run.ExitMenu(1), "GOODBYE");
}

TEST(MainMenu, AnAvatarCallerGetsAvatarMovesAndColours) {
    MenuRun run(CallerKind::Avatar);
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 0);
    // \x16\x08 is followed by row and column, \x16\x01 by an attribute. For entry 2 the background
    // changes first, giving 1B with the foreground still 11, then the foreground, giving 1E. The
    // labels are separate literals because B and A are hex digits and would be read as part of the
    // escape before them.
    const std::string moved = run.SentBetween(0, 1);
    // Entry 1 at (5, 5) in the colours the normal entries left, entry 2 at (5, 6) in yellow on
    // blue.
    EXPECT_NE(moved.find("\x16\x08\x05\x05"
                         "Bulletins"),
              std::string::npos);
    EXPECT_NE(moved.find(std::string("\x16\x08\x06\x05\x16\x01\x1B\x16\x01\x1E") + "Adverts"),
              std::string::npos)
        << moved;
    EXPECT_EQ(run.Sent().find("\x1b["), std::string::npos);
    EXPECT_EQ(run.ExitMenu(1), "MAIN");
}

// No key is queued: the run must end by itself, without drawing a menu or waiting for a choice.
TEST(MainMenu, ATextOnlyCallerIsSaidGoodByeAndHungUp) {
    MenuRun run(CallerKind::TextOnly);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.Sent(), "\r\nGOOD BYE...\r\n");
    EXPECT_EQ(run.ExitMenu(1), "!HANGUP");
    EXPECT_EQ(run.ExitMenu(2), "MAIN");
}

TEST(MainMenu, ATextOnlyCallerStillGetsTheBrowsersOfTheRunModes) {
    MenuRun run(CallerKind::TextOnly);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"-A"}), 0);
    EXPECT_NE(run.Sent().find("Board One"), std::string::npos);
    EXPECT_EQ(run.Sent().find("GOOD BYE"), std::string::npos);
}

class BrowsingRuns : public ::testing::TestWithParam<const char*> {};

// The last 7 characters are the clear (4) and the cursor home (3), so nothing may follow them.
// Leaving a browser started by an argument must not touch the host's menu stack, hence the
// comparison of the whole file.
TEST_P(BrowsingRuns, EndOnEscapeWithTheHostFileAsReadAndABlackScreen) {
    MenuRun run;
    const auto before = run.Bbs.Read("EXITINFO.BBS");
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({GetParam()}), 0);
    EXPECT_EQ(run.Bbs.Read("EXITINFO.BBS"), before);
    const std::string sent = run.Sent();
    EXPECT_EQ(sent.substr(sent.size() - 7), "\x1b[2J\x1b[H");
    EXPECT_EQ(run.CallerRow(3), "");
}

INSTANTIATE_TEST_SUITE_P(MainMenu, BrowsingRuns, ::testing::Values("/A", "/B"));

// The first ".MNU" ends the name, so a second one is ignored, and the match is case-sensitive:
// "!a.mnu" has no ending and gives an empty name.
TEST(MainMenu, MenuNamesComeFromTheirFixedColumn) {
    EXPECT_EQ(app::MenuNameFrom("*LOGOUT X.MNU", 9), "X");
    EXPECT_EQ(app::MenuNameFrom("*LOGOUT.MNU", 9), "");
    EXPECT_EQ(app::MenuNameFrom("!A.MNU.MNU", 2), "A");
    EXPECT_EQ(app::MenuNameFrom("!a.mnu", 2), "");
}

} // namespace
