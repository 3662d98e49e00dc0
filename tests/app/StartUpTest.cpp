/*
 * Runs the door from start to exit over a temporary node directory and checks what a start-up
 * leaves behind: the exit code, the screen, the tones, the log and EXITINFO.BBS. The first tests
 * go through RunWholeDoor, which takes the node and a DoorRun and returns all of that in one
 * result. The LeaveToMenu tests call the ways out directly instead, after ReadExitInfo has filled
 * the shared session, so that they can change single fields in between. Files have to be in place
 * before the run or the reading starts.
 */
#include "app/StartUp.h"

#include "app/Settings.h"
#include "base/ScanCodes.h"

#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/ExitInfo.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/support/Fixture.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

namespace {

using base::Get;
namespace ExitField = door::ExitField;
using door::Session;
using support::DoorRun;
using support::RunWholeDoor;

// Also the sign that a start-up got through its earlier checks: several cases below expect it to
// show that an odd file or option was accepted.
constexpr const char* NoMainMenu = "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!";

struct FailureCase {
    const char* Name;
    // Lays out the node and changes the run's environment or arguments; it is called before the
    // door starts.
    std::function<void(support::TempBbs&, DoorRun&)> Prepare;
    // May hold @RA@, which stands for the node directory in upper case. It is empty for code 100,
    // where nothing is shown.
    std::string Message; // on the first row, in light red
    int Code;
};

// A failing case names itself, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.Name;
}

// No door fixture is needed: each case builds its own directory and run, and the door sets itself
// up from those.
class StartUpFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailures, ShowTheMessageTheErrorlevelAndTheTone) {
    const FailureCase& c = GetParam();
    support::TempBbs bbs;
    DoorRun run;
    c.Prepare(bbs, run);
    const auto result = RunWholeDoor(bbs, run);
    EXPECT_EQ(result.Code, c.Code);
    if (c.Code == 100) {
        EXPECT_EQ(result.Row(1), ""); // an I/O error ends the run without a word
        return;
    }
    // A copy, since the parameter is constant and the directory's name is known just now.
    std::string message = c.Message;
    if (message.find("@RA@") != std::string::npos) {
        message.replace(message.find("@RA@"), 4, door::UpperCase(bbs.Dir()));
    }
    EXPECT_EQ(result.Row(1), message);
    EXPECT_EQ(result.AttributeAt(1, 1), "0C");
    EXPECT_EQ(result.Row(2), "Errorlevel 1");
    EXPECT_EQ(result.AttributeAt(1, 2), "0C");
    // The last two entries are the start and the end of the final tone, the end being an entry of
    // 0 Hz. They are counted from the back because a warning earlier in a run sounds a tone of its
    // own.
    ASSERT_GE(result.Tones.size(), 2U);
    const auto& tone = result.Tones[result.Tones.size() - 2];
    EXPECT_EQ(tone.Hz, 1000);
    EXPECT_EQ(result.Tones.back().Hz, 0);
    // 70 delay units of 15 ms each, so 1050 ms from the start of the tone to its end.
    EXPECT_EQ(result.Tones.back().At - tone.At, std::chrono::milliseconds(70 * 15));
    // A start-up error is a matter for the sysop's screen; no byte of it goes to the caller.
    EXPECT_TRUE(result.CallerReceived.empty());
}

// The cases follow the order of the checks: RA, CONFIG.RA, EXITINFO.BBS, then the entries that the
// chosen mode needs. Each prepares what the checks before it want, so that its own failure is the
// first one met.
INSTANTIATE_TEST_SUITE_P(
    StartUp, StartUpFailures,
    ::testing::Values(
        FailureCase{"RaUnset", [](auto& bbs, auto& run) { bbs.StandardNode(), run.SetRa = false; },
                    "! Please set RA-Environment-Variable", 1},
        FailureCase{"RaEmpty",
                    [](auto& bbs, auto& run) {
                        bbs.StandardNode();
                        run.SetRa = false;
                        // Set but empty counts the same as not set at all.
                        run.Environment = {"RA="};
                    },
                    "! Please set RA-Environment-Variable", 1},
        FailureCase{"RaLowerCaseName",
                    [](auto& bbs, auto& run) {
                        bbs.StandardNode();
                        run.SetRa = false;
                        // The value is a good directory, so the name alone is at fault: "ra" is
                        // not taken for "RA".
                        run.Environment = {"ra=" + bbs.Dir()};
                    },
                    "! Please set RA-Environment-Variable", 1},
        FailureCase{"RaOfBlanksLooksInTheNodeDir",
                    [](auto& bbs, auto& run) {
                        run.SetRa = false;
                        // Blanks are not empty, so the check for RA passes. No directory is left
                        // of them, which is why the message names CONFIG.RA without a path.
                        run.Environment = {"RA=   "};
                        bbs.Write("EXITINFO.BBS", support::TypicalCaller());
                    },
                    "! ERROR ALLOCATING CONFIG.RA", 1},
        FailureCase{"ConfigMissing",
                    [](auto& bbs, auto&) { bbs.Write("EXITINFO.BBS", support::TypicalCaller()); },
                    "! ERROR ALLOCATING @RA@\\CONFIG.RA", 1},
        FailureCase{"ConfigOneByteShort",
                    [](auto& bbs, auto&) {
                        // Found and opened, but 6330 bytes do not fill the record, so the read
                        // fails and the run ends with 100 rather than with a message.
                        bbs.WriteBytes("CONFIG.RA", std::vector<std::uint8_t>(6330, 0));
                    },
                    "", 100},
        FailureCase{"ConfigLongerIsFine",
                    [](auto& bbs, auto&) {
                        bbs.StandardNode();
                        // Written after StandardNode so that it replaces the good file. Bytes
                        // beyond the record are ignored and the run gets as far as the menu check.
                        bbs.WriteBytes("CONFIG.RA", std::vector<std::uint8_t>(7000, 0));
                    },
                    NoMainMenu, 1},
        // A directory of that name is found, but cannot be opened as a file.
        FailureCase{"ConfigADirectory", [](auto& bbs, auto&) { bbs.MakeDir("config.ra"); },
                    "! ERROR ALLOCATING @RA@\\CONFIG.RA", 1},
        FailureCase{"ExitInfoADirectory",
                    [](auto& bbs, auto&) {
                        // CONFIG.RA from an empty field list is complete and passes, which leaves
                        // EXITINFO.BBS as the one thing that can fail.
                        bbs.Write("CONFIG.RA", tools::FieldList{});
                        bbs.MakeDir("EXITINFO.BBS");
                    },
                    "! ERROR ALLOCATING EXITINFO.BBS", 1},
        FailureCase{"ExitInfoShort",
                    [](auto& bbs, auto&) {
                        bbs.Write("CONFIG.RA", tools::FieldList{});
                        // As with CONFIG.RA, a file that ends too early is an I/O error with code
                        // 100, not an error with a message.
                        bbs.WriteBytes("EXITINFO.BBS", std::vector<std::uint8_t>(2362, 0));
                    },
                    "", 100},
        FailureCase{"NoAdverts",
                    [](auto& bbs, auto& run) { bbs.StandardNode(), run.Arguments = {"/A"}; },
                    "NO ADVERTS TO SHOW! CHECK THE BBS= LINES IN THE CTL-FILE!", 1},
        FailureCase{"NoInfos",
                    [](auto& bbs, auto& run) { bbs.StandardNode(), run.Arguments = {"-b"}; },
                    "NO INFOS/BULLETINS TO SHOW! CHECK THE SUB= LINES IN THE CTL-FILE!", 1},
        FailureCase{"AdvertsWinOverInfos",
                    [](auto& bbs, auto& run) {
                        // /B comes first on the command line, yet the message is about adverts:
                        // the choice does not depend on the order of the options.
                        bbs.StandardNode(), run.Arguments = {"/B", "/A"};
                    },
                    "NO ADVERTS TO SHOW! CHECK THE BBS= LINES IN THE CTL-FILE!", 1},
        FailureCase{"OptionWithMoreLettersIsAbsent",
                    [](auto& bbs, auto& run) { bbs.StandardNode(), run.Arguments = {"/Ax"}; },
                    NoMainMenu, 1},
        // Reading stops at the 19th advert, so MAIN= lines after it are never seen.
        FailureCase{"MainLinesAfterTheNineteenthAdvert",
                    [](auto& bbs, auto&) {
                        bbs.StandardNode();
                        std::string text = support::MinimalControlFile;
                        for (int i = 0; i < 19; ++i) {
                            text += "BBS=Board#AD\r\n";
                        }
                        // The MAIN= line is well formed and would be enough for a menu if it stood
                        // before the adverts.
                        bbs.WriteText("TREVLN!.CTL", text + "MAIN=Leave#*LOGOUT BYE.MNU\r\n");
                    },
                    NoMainMenu, 1},
        FailureCase{"TextOnlyCallerStillNeedsMainLines",
                    [](auto& bbs, auto&) {
                        // With neither ANSI nor AVATAR the caller would get no menu, but the check
                        // for MAIN= lines comes before that matters.
                        bbs.StandardNode({{"ansi", "0"}, {"avatar", "0"}});
                    },
                    NoMainMenu, 1}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.Name); });

// An absent EXITINFO.BBS is a warning, unlike one that cannot be opened or is too short. The run
// ends just because the control file has no MAIN= line, and that error takes the second row.
TEST(StartUp, AMissingExitInfoIsReportedAndTheRunGoesOn) {
    support::TempBbs bbs;
    bbs.Write("CONFIG.RA", tools::FieldList{});
    bbs.Write("MODEM.RA", tools::FieldList{});
    bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
    const auto result = RunWholeDoor(bbs, DoorRun{});
    EXPECT_EQ(result.Code, 1);
    EXPECT_EQ(result.Row(1), "! EXITINFO.BBS NOT FOUND");
    EXPECT_EQ(result.AttributeAt(1, 1), "0C");
    EXPECT_EQ(result.Row(2), NoMainMenu);
    // The run goes on with defaults but must not create the file it did not find.
    EXPECT_FALSE(bbs.Exists("EXITINFO.BBS"));
    // Two tones with a start and an end each. The warning's is the shorter: 20 units of 15 ms, 300
    // ms, against 1050 for the fatal error.
    ASSERT_EQ(result.Tones.size(), 4U);
    EXPECT_EQ(result.Tones[1].At - result.Tones[0].At, std::chrono::milliseconds(20 * 15));
}

// The run fails for want of a menu, so its whole time is the 70 units of the error tone: 70 ms at
// 1 ms a unit, and no time at all at 0.
TEST(StartUp, TheDelayUnitSettingPacesEveryWait) {
    support::TempBbs bbs;
    bbs.StandardNode();
    DoorRun run;
    run.Arguments = {"--delay-unit=1"};
    const auto result = RunWholeDoor(bbs, run);
    EXPECT_EQ(result.Elapsed, std::chrono::milliseconds(70));
    run.Arguments = {"--delay-unit=0"};
    EXPECT_EQ(RunWholeDoor(bbs, run).Elapsed.count(), 0);
}

// Four lines in a fixed order: the ignored arguments, the start with the caller's name, the error
// with the path of the control file, and the exit code.
TEST(StartUp, TheLogNamesTheCallerTheFatalErrorAndTheExitCode) {
    support::TempBbs bbs;
    bbs.StandardNode();
    DoorRun run;
    run.Arguments = {"foo", "/C"}; // hosts pass arguments of their own: left alone, but logged
    const auto result = RunWholeDoor(bbs, run);
    ASSERT_EQ(result.LogLines.size(), 4U);
    EXPECT_EQ(result.LogLines[0], "arguments ignored: \"foo\" (no option of the door), \"/C\" (no "
                                  "option of the door)");
    EXPECT_EQ(result.LogLines[1], "start: caller Joe Caller, link stdio");
    EXPECT_EQ(result.LogLines[2], std::string("fatal error 1: ") + NoMainMenu + " - " +
                                      bbs.PathOf("TREVLN!.CTL") +
                                      " has no MAIN= line with a \"#\" between its label and its "
                                      "action");
    EXPECT_EQ(result.LogLines[3], "end: exit code 1");
}

// The sysop's ways out of a local session each say in the log why the run ended.
TEST(StartUp, TheLogSaysWhyTheSysopEndedTheRun) {
    const struct {
        doubles::ScriptedKey Key;
        int Code;
        const char* Why;
    } cases[] = {
        {doubles::CtrlBreak(), 255,
         "local Ctrl-Break (Ctrl-C or an interrupt signal): the sysop ended the run"},
        {doubles::ExtendedKey(base::ScanAltH), 0, "sysop hot-key Alt-H: caller hung up"},
        {doubles::ExtendedKey(base::ScanAltX), 0, "sysop hot-key Alt-X: exit, caller left on line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        support::TempBbs bbs;
        bbs.StandardNode();
        // One MAIN= entry gets the run past the menu check, so that it is still going when the
        // sysop's key is read.
        bbs.WriteText("TREVLN!.CTL",
                      std::string(support::MinimalControlFile) + "MAIN=Bye#*LOGOUT\r\n");
        DoorRun run;
        run.Keys = {c.Key};
        const auto result = RunWholeDoor(bbs, run);
        EXPECT_EQ(result.Code, c.Code);
        // The reason stands just before the closing line, so there have to be two lines before the
        // list is indexed from its end.
        ASSERT_GE(result.LogLines.size(), 2U);
        EXPECT_EQ(result.LogLines[result.LogLines.size() - 2], c.Why);
        EXPECT_EQ(result.LogLines.back(), "end: exit code " + std::to_string(c.Code));
    }
}

TEST(StartUp, ATextOnlyCallerIsSaidGoodByeAndLeavesToHangUp) {
    support::TempBbs bbs;
    bbs.StandardNode({{"ansi", "0"}, {"avatar", "0"}});
    // Needed although no menu is drawn: without a MAIN= line this caller would end with the error
    // instead of the good-bye.
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) + "MAIN=Bye#*LOGOUT\r\n");
    const auto result = RunWholeDoor(bbs, DoorRun{});
    EXPECT_EQ(result.Code, 0);
    EXPECT_EQ(result.Row(1), "");
    EXPECT_EQ(result.Row(2), "GOOD BYE...");
    EXPECT_EQ(result.Row(3), "!HANGUP");
    EXPECT_EQ(result.AttributeAt(1, 3), "0F");
    // The echo's white stays the attribute in force: nothing is undone at the end.
    EXPECT_NE(result.Screen.find(" attribute 0F "), std::string::npos) << result.Screen;
    door::ExitInfo written{};
    const auto after = bbs.Read("EXITINFO.BBS");
    // The record has a fixed size and the copy has no limit of its own, so the sizes must agree
    // before it starts.
    ASSERT_EQ(after.size(), written.size());
    std::copy(after.begin(), after.end(), written.begin());
    // The new name goes on top of the stack and the former first entry, MAIN, moves to the second
    // place.
    EXPECT_EQ(Get(written, ExitField::MenuStackEntry(1)), "!HANGUP");
    EXPECT_EQ(Get(written, ExitField::MenuStackEntry(2)), "MAIN");
    EXPECT_EQ(result.LogLines.back(), "end: exit code 0");
}

TEST(StartUp, ATextOnlyCallerWithAnOptionGetsTheBrowserNotTheGoodBye) {
    for (const char* option : {"/A", "-b"}) {
        support::TempBbs bbs;
        bbs.StandardNode({{"ansi", "0"}, {"avatar", "0"}, {"minutes", "20"}});
        const auto before = bbs.Read("EXITINFO.BBS");
        // The MAIN= line would allow the good-bye, so its absence is owed to the option. SUB= and
        // BBS= give each browser one entry to show.
        bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                         "MAIN=Bye#*LOGOUT\r\nSUB=News#NEWS\r\nBBS=Far#FAR\r\n");
        DoorRun run;
        run.Arguments = {option};
        run.Keys = {doubles::Key(27)}; // Escape ends the browser
        const auto result = RunWholeDoor(bbs, run);
        EXPECT_EQ(result.Code, 0) << option;
        const std::string sent(result.CallerReceived.begin(), result.CallerReceived.end());
        EXPECT_EQ(sent.find("GOOD BYE"), std::string::npos) << option;
        EXPECT_EQ(result.Screen.find("GOOD BYE"), std::string::npos) << option;
        EXPECT_EQ(result.Screen.find("!HANGUP"), std::string::npos) << option;
        // A browsing run must hand the host the same bytes it found, time left included.
        EXPECT_EQ(bbs.Read("EXITINFO.BBS"), before) << option;
    }
}

// Here the fixture's own Host and Session are used, and ReadExitInfo has to run before a way out,
// since that is what fills the record to be written back.
class LeaveToMenuTest : public support::DoorTest {};

TEST_F(LeaveToMenuTest, ABrowsingRunWritesBackWhatWasReadAndClearsToBlack) {
    Bbs.StandardNode();
    const auto before = Bbs.Read("EXITINFO.BBS");
    door::ReadExitInfo("");
    Session.TimeLeft = 99; // changes made during the run are not saved on this way out
    base::Set(Session.User, door::UserField::Security, 5);
    door::SetBackground(1);
    door::SetForeground(14);
    door::SendString("adverts");
    // Stays -1 if EndBrowsingRun returns without throwing. The exit arrives as a ProgramExit,
    // which is caught here in place of ending the process.
    int code = -1;
    try {
        app::EndBrowsingRun();
    } catch (const platform::ProgramExit& e) {
        code = e.Code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), before);
    // The seven letters of "adverts" have become blanks.
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 7), "       ");
    // Two digits a cell, so this is two cells: the background went from 1 to 0 while the
    // foreground stayed 14.
    EXPECT_EQ(console::RowAttributes(console::Screen.Image, 1).substr(0, 4), "0E0E");
}

TEST_F(LeaveToMenuTest, PushesTheNameOverTheFormerFirstEntryAndWritesEverythingBack) {
    // Three entries deep, with a leftover far down in the last place, to show that the old stack
    // does not survive below the second entry.
    Bbs.StandardNode({{"menu1", "MAIN"},
                      {"menu2", "OLD"},
                      {"menu50", "LAST"},
                      {"menudepth", "3"},
                      {"minutes", "45"},
                      {"screenlength", "24"}});
    const auto before = Bbs.Read("EXITINFO.BBS");
    door::ReadExitInfo("");
    Session.TimeLeft = 50; // as the sysop's keys may leave it
    Session.ScreenLength = 30;
    base::Set(Session.User, door::UserField::Security, 99);
    // Away from the top left corner, so that the echo can be seen to start at the cursor: column 5
    // of row 3.
    console::GoToXY(5, 3);
    app::LeaveToMenu("!HANGUP");

    const auto after = Bbs.Read("EXITINFO.BBS");
    ASSERT_EQ(after.size(), before.size());
    door::ExitInfo written{};
    std::copy(after.begin(), after.end(), written.begin());
    EXPECT_EQ(Get(written, ExitField::MenuStackEntry(1)), "!HANGUP");
    EXPECT_EQ(Get(written, ExitField::MenuStackEntry(2)), "MAIN");
    // An entry takes 9 bytes, a length and 8 characters. Fifty of them fill the 450 bytes from
    // 1320, and the third starts at 1338.
    for (std::size_t i = ExitField::MenuStackEntry(3).Offset; i < 1320 + 450; ++i) {
        ASSERT_EQ(after[i], 0) << "menu stack byte " << i;
    }
    EXPECT_EQ(Get(written, ExitField::MenuStackDepth), 2);
    EXPECT_EQ(Get(written, ExitField::MinutesLeft), 50);
    // The user record lies inside the exit record, so it is copied out first and its fields are
    // read from the copy.
    door::UserRecord user{};
    const auto data = Get(written, ExitField::UserData);
    std::copy(data.begin(), data.end(), user.begin());
    EXPECT_EQ(Get(user, door::UserField::ScreenLength), 30);
    EXPECT_EQ(Get(user, door::UserField::Security), 99);
    // Every byte outside the fields it sets is as the host wrote it.
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The 450 bytes of the stack and the depth byte at 1770, which were checked above.
        const bool menuStack = i >= 1320 && i < 1771;
        // Three fields of two bytes each: the minutes at 1293, and in the user record, which
        // starts at 241, the screen length at 482 and the security at 450.
        const bool changed = i == 1293 || i == 1294 || i == 241 + 482 || i == 241 + 483 ||
                             i == 241 + 450 || i == 241 + 451;
        if (!menuStack && !changed) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    // The same, at the host's byte offsets.
    EXPECT_EQ(after[1293] | (after[1294] << 8), 50);
    EXPECT_EQ(after[241 + 482] | (after[241 + 483] << 8), 30);
    EXPECT_EQ(after[241 + 450] | (after[241 + 451] << 8), 99);
    // A length byte of 7 and the seven characters fill 1320 to 1327. The next entry starts 9 bytes
    // on, at 1329.
    EXPECT_EQ(std::string(after.begin() + 1320, after.begin() + 1328), "\x07!HANGUP");
    EXPECT_EQ(std::string(after.begin() + 1329, after.begin() + 1334), "\x04MAIN");
    EXPECT_EQ(after[1770], 2);
    EXPECT_EQ(console::RowText(console::Screen.Image, 3).substr(4, 7), "!HANGUP");
    // Two digits a cell again, so column 5 starts at offset 8.
    EXPECT_EQ(console::RowAttributes(console::Screen.Image, 3).substr(8, 2), "0F");
}

// An entry has room for 8 characters, so the 12 of this name are stored as "VERYLONG", while the
// screen shows the name in full.
TEST_F(LeaveToMenuTest, ALongNameIsStoredCutButEchoedWhole) {
    Bbs.StandardNode();
    door::ReadExitInfo("");
    app::LeaveToMenu("VERYLONGMENU");
    door::ExitInfo written{};
    const auto after = Bbs.Read("EXITINFO.BBS");
    std::copy(after.begin(), after.end(), written.begin());
    EXPECT_EQ(Get(written, ExitField::MenuStackEntry(1)), "VERYLONG");
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 12), "VERYLONGMENU");
}

// No EXITINFO.BBS was there to read, so the session holds defaults, and leaving to a menu must not
// make a file out of them.
TEST_F(LeaveToMenuTest, WithTheDefaultsNothingIsWritten) {
    door::ReadExitInfo("");
    app::LeaveToMenu("!HANGUP");
    EXPECT_FALSE(Bbs.Exists("EXITINFO.BBS"));
}

// Either "/" or "-" and either case will do, and adverts win when both options are given. A word
// with more letters, such as "/Ab", is no option, which leaves the full menu.
TEST_F(LeaveToMenuTest, RunModeComesFromTheBareOptions) {
    struct Case {
        std::vector<std::string> Args;
        app::RunMode Mode;
    };
    const Case cases[] = {
        {{}, app::RunMode::FullMenu},
        {{"/A"}, app::RunMode::AdvertsOnly},
        {{"-a", "/B"}, app::RunMode::AdvertsOnly},
        {{"/b"}, app::RunMode::BulletinsOnly},
        {{"/Ab", "/Bx"}, app::RunMode::FullMenu},
    };
    for (const auto& c : cases) {
        SetArguments(c.Args);
        EXPECT_EQ(app::ChooseRunMode(), c.Mode) << ::testing::PrintToString(c.Args);
    }
}

} // namespace
