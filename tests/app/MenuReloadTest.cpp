/*
 * Checks how the menus go on after a command has replaced the control file, and which version of a
 * screen an entry shows. A reload test starts with tables built in memory, and one entry copies a
 * prepared file over TREVLN!.CTL; the menu then works with the tables read from that file. The
 * prepared file must therefore be written before Run. The screen tests put two files in the BBS
 * directory and look at what was sent between choosing the entry and answering the prompt.
 */
#include "tests/app/MenuRun.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using menus::Down;
using menus::Enter;
using menus::Escape;
using menus::MenuRun;
using menus::Up;

// A control file with the layout of the sample settings and the given entry lines.
std::string ControlWith(const std::string& entries) {
    // An entry line is the table's keyword, the label, "#" and the action, ended by CR and LF. A
    // table with no such line comes out empty, which two of the tests rely on.
    return "MainX=5\r\nMainY=5\r\nSubX=10\r\nSubY=4\r\nSubWindow=3\r\nAddsX=20\r\nAddsY=3\r\n"
           "AddsWindow=2\r\nNormal-Background=0\r\n" +
           entries;
}

// Up wraps from entry 1 to 3 and Enter runs the copy, so the new table has one entry while the
// selection is still 3. Index 2 is the screen before Down is read, index 3 the one after it; the
// last Enter then leaves to BYE.
TEST(MenusAfterACommand, AShorterMainTableHighlightsNothingUntilTheNextMove) {
    MenuRun run;
    run.Control.MainTable = {};
    menus::AddEntry(run.Control.MainTable, "Leave", "!MAIN.MNU");
    menus::AddEntry(run.Control.MainTable, "Other", "NEWS");
    menus::AddEntry(run.Control.MainTable, "Shrink", "@cp short.ctl TREVLN!.CTL; : ");
    run.Bbs.WriteText("short.ctl", ControlWith("MAIN=Only#!BYE.MNU\r\n"));
    for (const auto& key : {Up, Enter, Down, Enter}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(), 0);
    // The menu as now read, with entry 3 still selected: nothing is lit.
    EXPECT_EQ(run.CallerRowBefore(2, 5), "    Only");
    EXPECT_EQ(run.CallerRowBefore(2, 6), "");
    EXPECT_NE(run.CallerAttributeBefore(2, 5, 5), "1E");
    // The first poll wraps the selection to 1 without a redraw; Down on a one-entry table
    // redraws it lit.
    EXPECT_EQ(run.CallerAttributeBefore(3, 5, 5), "1E");
    EXPECT_EQ(run.ExitMenu(1), "BYE");
}

// The new file has an infos entry but no main entry, so the failure comes from the main table
// alone. The exit code is 1, where an ordinary way out gives 0.
TEST(MenusAfterACommand, AMainTableACommandEmptiedEndsTheRunAsAtStart) {
    MenuRun run;
    run.Control.MainTable = {};
    menus::AddEntry(run.Control.MainTable, "Empty it", "@cp nomain.ctl TREVLN!.CTL; : ");
    run.Bbs.WriteText("nomain.ctl", ControlWith("SUB=Only#X\r\n"));
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 1);
    EXPECT_TRUE(run.Log.Mentions("NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!"));
}

// Here the main table is filled and the infos are empty. For a browser that is no error: the run
// ends with 0 and needs no Escape.
TEST(MenusAfterACommand, ABrowserWhoseTableACommandEmptiedGivesUp) {
    MenuRun run;
    run.Control.InfosTable = {};
    menus::AddEntry(run.Control.InfosTable, "Empty it", "@cp nosub.ctl TREVLN!.CTL; : ");
    run.Bbs.WriteText("nosub.ctl", ControlWith("MAIN=Only#!BYE.MNU\r\n"));
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run({"/B"}), 0);
    EXPECT_TRUE(run.Link.Finished());
}

// The infos window has three rows, so Up from entry 1 wraps to entry 4, which heads the second
// page on row 4. After the reload the selection is still 4, now "Cuatro", and the fifth entry
// fills the row below it.
TEST(MenusAfterACommand, TheInfosGoOnWithTheNewTableOnTheSamePage) {
    MenuRun run;
    run.Control.InfosTable = {};
    for (const char* label : {"One", "Two", "Three"}) {
        menus::AddEntry(run.Control.InfosTable, label, "X");
    }
    menus::AddEntry(run.Control.InfosTable, "Renew", "@cp renew.ctl TREVLN!.CTL; : ");
    run.Bbs.WriteText("renew.ctl", ControlWith("MAIN=Only#!BYE.MNU\r\nSUB=Uno#X\r\nSUB=Dos#X\r\n"
                                               "SUB=Tres#X\r\nSUB=Cuatro#X\r\nSUB=Cinco#X\r\n"));
    for (const auto& key : {Up, Enter, Escape}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run({"/B"}), 0);
    EXPECT_EQ(run.CallerRowBefore(2, 4), menus::Pad(10, "Cuatro"));
    EXPECT_EQ(run.CallerAttributeBefore(2, 10, 4), "1E");
    EXPECT_EQ(run.CallerRowBefore(2, 5), menus::Pad(10, "Cinco"));
}

struct VariantCase {
    const char* Name;
    bool Tall;
    bool Use48Lines;
    const char* Shown;
};

std::ostream& operator<<(std::ostream& out, const VariantCase& c) {
    return out << c.Name;
}

class EntryScreens : public ::testing::TestWithParam<VariantCase> {};

// Both files exist in each case, so the choice depends on the two flags alone. Keys 2 and 3 are
// the two Enters, and the screen is sent between their readings.
TEST_P(EntryScreens, TakeThe48LineVariantOnlyOnATallScreenThatMayShowIt) {
    const VariantCase& c = GetParam();
    MenuRun run;
    run.TallScreen = c.Tall;
    run.Control.Use48Lines = c.Use48Lines ? 1 : 0;
    run.Bbs.WriteText("NEWS.ANS", "the short news");
    run.Bbs.WriteText("NEWS48.ANS", "the long news");
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Enter);    // "News"
    run.Link.Type(Enter);    // the prompt
    EXPECT_EQ(run.Run(), 6); // the caller hangs up in the menu
    EXPECT_NE(run.SentBetween(2, 3).find(c.Shown), std::string::npos) << run.SentBetween(2, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, EntryScreens,
    ::testing::Values(VariantCase{"TallAndAllowed", true, true, "the long news"},
                      VariantCase{"TallNotAllowed", true, false, "the short news"},
                      VariantCase{"AllowedOn25Rows", false, true, "the short news"}),
    [](const auto& param) { return std::string(param.param.Name); });

// The 48-line version counts only with the extension .ANS; a NEWS48 file of another type must not
// keep NEWS.ANS from being shown.
TEST(Menus, NoTallVariantMeansTheScreenItself) {
    MenuRun run;
    run.TallScreen = true;
    run.Control.Use48Lines = 1;
    run.Bbs.WriteText("NEWS.ANS", "the short news");
    run.Bbs.WriteText("NEWS48.TXT", "not a screen variant");
    run.Link.Type(Down);
    run.Link.Type(Down);
    run.Link.Type(Enter);
    run.Link.Type(Enter);
    EXPECT_EQ(run.Run(), 6);
    EXPECT_NE(run.SentBetween(2, 3).find("the short news"), std::string::npos);
}

} // namespace
