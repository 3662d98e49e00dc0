// LoadSettings over real files in a node directory: its order, its messages, the caller's link
// and the local screen height.
#include "app/Settings.h"

#include "app/LightbarState.h"
#include "console/Console.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using door::Session;
using support::Hex;
using support::ScreenRow;

// Keeps the home directory apart from the node directory, so that a test can tell which of the two
// a file was taken from.
class SettingsTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::Host.Events = &Log;
        Bbs.StandardNode();
        Bbs.MakeDir("home");
        // The trailing backslash is needed because file names are joined directly to HomeDir.
        Session.HomeDir = Bbs.PathOf("home") + "\\";
    }

    // The exit code LoadSettings ends with, or -1 when it completes.
    int Load() {
        // Fatal errors arrive as a thrown ProgramExit, so a test can go on to inspect the screen,
        // the session and the log. The codes expected here are 1 and 100, which -1 can't be
        // confused with.
        try {
            app::LoadSettings();
        } catch (const platform::ProgramExit& exit) {
            return exit.Code;
        }
        return -1;
    }

    doubles::MemoryLog Log;
};

TEST_F(SettingsTest, AControlFileThatPassesItsChecksLoads) {
    Bbs.WriteText("TREVLN!.CTL", "; the sample\r\nSubWindow=8\r\nAddsWindow=6\r\nMainX=20\r\n"
                                 "MAIN=Bulletins#*SUBMENU\r\nMAIN=Leave#*LOGOUT MAIN\r\n");
    // A leftover value that loading has to replace with 1, the first entry.
    app::Lightbar.PreviousSelection = 7;
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(app::Control.MainX, 20);
    EXPECT_EQ(app::Control.MainTable.Count, 2);
    EXPECT_EQ(app::Lightbar.PreviousSelection, 1);
    // An empty first row means that no notice was shown.
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(console::TextAttribute(), 0x07);
}

// A missing MODEM.RA is not fatal: a light red message, a beep, and loading completes. The beep is
// a 1000 Hz tone followed by a tone of 0 Hz that ends it, 20 delay units of 15 ms later, which
// makes 300 ms.
TEST_F(SettingsTest, AMissingModemFileIsToldWithABeepAndTheRunGoesOn) {
    std::filesystem::remove(Bbs.PathOf("MODEM.RA"));
    Session.CommPort = 0;
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(ScreenRow(1), "! MODEM.RA NOT FOUND");
    EXPECT_EQ(Hex(console::Screen.Image.Row(1)[0].Attribute), "0C");
    ASSERT_EQ(console::Screen.Tones.size(), 2U);
    EXPECT_EQ(console::Screen.Tones[0].Hz, 1000);
    EXPECT_EQ(console::Screen.Tones[1].Hz, 0);
    EXPECT_EQ(console::Screen.Tones[1].At - console::Screen.Tones[0].At,
              std::chrono::milliseconds(20 * 15));
    EXPECT_EQ(Session.CommPort, 0);
    // No speed is known, so the line is left as the host set it.
    EXPECT_EQ(Session.RemoteActive, 1);
    EXPECT_TRUE(Link.LineCodes.empty());
    // The log says where it was looked for, and how to make one.
    EXPECT_EQ(Log.Lines, std::vector<std::string>{
                             "! MODEM.RA NOT FOUND - no MODEM.RA in " + Bbs.PathOf("home") +
                             " (RA) nor in " + Bbs.Dir() +
                             " (the current directory), so every start waits for this beep: "
                             "make one with trevolan-hostfile create MODEM.RA comport=1 "
                             "speed=38400"});
}

// The two files are looked for in opposite orders. With both places filled, port 4 comes from the
// home MODEM.RA and is stored as 3, while MainX=3 comes from the control file of the current
// directory. Once those two are removed, the second load falls back to the other place for both.
TEST_F(SettingsTest, TheHomeModemFileComesFirstTheCurrentControlFile) {
    Bbs.Write("home/MODEM.RA", tools::FieldList{{"comport", "4"}, {"speed", "2400"}});
    Bbs.WriteText("home/TREVLN!.CTL", std::string(support::MinimalControlFile) + "MainX=2\r\n");
    Bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) + "MainX=3\r\n");
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(Session.CommPort, 3);
    EXPECT_EQ(Link.LineCodes, std::vector<std::uint8_t>{0xA3});
    EXPECT_EQ(app::Control.MainX, 3);

    std::filesystem::remove(Bbs.PathOf("TREVLN!.CTL"));
    std::filesystem::remove(Bbs.PathOf("home/MODEM.RA"));
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(app::Control.MainX, 2);
    EXPECT_EQ(Session.CommPort, 0); // MODEM.RA of the node: port 1
}

TEST_F(SettingsTest, NamesAreMatchedWithoutRegardToCase) {
    // On a file system that tells case apart, these names differ from the ones the door asks for,
    // so an exact lookup would miss them.
    std::filesystem::rename(Bbs.PathOf("TREVLN!.CTL"), Bbs.PathOf("trevln!.ctl"));
    std::filesystem::rename(Bbs.PathOf("MODEM.RA"), Bbs.PathOf("modem.ra"));
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(ScreenRow(1), "");
}

// RemoteActive stays 0 and no line code is sent, so a run that can't find its control file leaves
// the caller's line untouched.
TEST_F(SettingsTest, NoControlFileIsFatalBeforeTheLinkIsOpened) {
    std::filesystem::remove(Bbs.PathOf("TREVLN!.CTL"));
    EXPECT_EQ(Load(), 1);
    EXPECT_EQ(ScreenRow(1), "! TREVLN!.CTL MISSING");
    EXPECT_EQ(ScreenRow(2), "Errorlevel 1");
    EXPECT_EQ(Session.RemoteActive, 0);
    EXPECT_TRUE(Link.LineCodes.empty());
}

TEST_F(SettingsTest, TheFirstFailingCheckIsFatalWithItsMessage) {
    Bbs.WriteText("TREVLN!.CTL", "SubWindow=5\r\nAddsWindow=5\r\nSubY=40\r\nMainY=30\r\n");
    EXPECT_EQ(Load(), 1);
    EXPECT_EQ(ScreenRow(1), "MainY COORDINATE OUT OF RANGE!");
    EXPECT_EQ(ScreenRow(2), "Errorlevel 1");
    EXPECT_EQ(Log.Lines.back(), "fatal error 1: MainY COORDINATE OUT OF RANGE! - in " +
                                    Bbs.PathOf("TREVLN!.CTL") +
                                    ": line 4 sets MainY=30; MainY= must be 1 to 17");
}

// Two faults that don't stop the load. "l5" begins with a letter, so the colour becomes 0, and 31
// entries are one more than the table takes. The log is compared as a whole, so exactly these two
// notices may appear, each with the path that the screen leaves out.
TEST_F(SettingsTest, NoticesOfTheReadingReachTheScreenAndTheLog) {
    std::string text = std::string(support::MinimalControlFile) + "Normal-Foreground=l5\r\n";
    for (int i = 0; i < 31; ++i) {
        text += "MAIN=Entry#E\r\n";
    }
    Bbs.WriteText("TREVLN!.CTL", text);
    EXPECT_EQ(Load(), -1);
    const std::vector<std::string> expected{
        "! Normal-Foreground=l5 IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN",
        "! MORE THAN 30 MAIN= ENTRIES: THE 31ST AND LATER ARE LEFT OUT",
    };
    const std::string where = " - in " + Bbs.PathOf("TREVLN!.CTL");
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{expected[0] + where, expected[1] + where}));
    EXPECT_EQ(ScreenRow(1), expected[0]);
    EXPECT_EQ(ScreenRow(2), expected[1]);
    EXPECT_EQ(app::Control.NormalForeground, 0);
}

// Two ways for a control file to fail. A directory of that name is found but can't be opened,
// which gives a message and code 1. A file that opens but fails while being read ends with code
// 100.
TEST_F(SettingsTest, AControlFileThatCannotBeOpenedOrReadEndsTheRun) {
    std::filesystem::remove(Bbs.PathOf("TREVLN!.CTL"));
    Bbs.MakeDir("TREVLN!.CTL");
    EXPECT_EQ(Load(), 1);
    // The entry of the current directory is taken, though it is no file.
    EXPECT_EQ(ScreenRow(1), "! ERROR ALLOCATING TREVLN!.CTL");

    // The directory is empty, so remove deletes it and frees the name for a real file.
    std::filesystem::remove(Bbs.PathOf("TREVLN!.CTL"));
    Bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
    doubles::FailingFileView failing(*Files);
    // Makes the first piece read fail with a disk error and passes other calls on to the fixture's
    // files.
    failing.FailCall(doubles::FailingFileView::Operation::ReadPiece, 1,
                     {platform::FileResult::Stage::Transfer, platform::DosError::DiskRead});
    platform::Host.Files = &failing;
    EXPECT_EQ(Load(), 100);
}

struct LinkCase {
    const char* Name;
    tools::FieldList Modem;
    // The speed in the caller's record; "0" marks a local logon.
    const char* CallerBaud;
    // False stands for a machine without a link driver.
    bool DriverAnswers;
    // Counted from 0, one less than the comport of MODEM.RA, except that comport 0 also gives 0.
    std::uint8_t Port;
    std::uint8_t RemoteActive;
    // The codes sent to the link, in order; empty when the line must be left as it is.
    std::vector<std::uint8_t> LineCodes;
};

class SettingsLink : public SettingsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SettingsLink, OpensTheCallersLine) {
    const LinkCase& c = GetParam();
    Bbs.StandardNode({{"baud", c.CallerBaud}});
    // StandardNode writes a MODEM.RA of its own, so the one of the case has to come after it.
    Bbs.Write("MODEM.RA", c.Modem);
    Link.Answers = c.DriverAnswers;
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(Session.CommPort, c.Port);
    EXPECT_EQ(Session.RemoteActive, c.RemoteActive);
    EXPECT_EQ(Link.LineCodes, c.LineCodes);
    // Without a driver the caller's speed is cleared too, so the session looks like a local logon
    // although the record said 9600.
    if (!c.DriverAnswers) {
        EXPECT_EQ(Session.Baud, 0);
    }
}

// The line speed comes from MODEM.RA and not from the caller's record: 19200 with a caller at 2400
// gives 0x03, whereas a speed of 2400 gives 0xA3 in an earlier test. The codes differ only in
// their upper three bits. A speed of 115200 gives 0x23, and a negative speed sends no code but
// still leaves the caller remote.
INSTANTIATE_TEST_SUITE_P(
    Link, SettingsLink,
    ::testing::Values(
        LinkCase{
            "ThePortOfModemRa", {{"comport", "3"}, {"speed", "9600"}}, "9600", true, 2, 1, {0xE3}},
        LinkCase{"Port0KeepsTheFirst",
                 {{"comport", "0"}, {"speed", "19200"}},
                 "2400",
                 true,
                 0,
                 1,
                 {0x03}},
        LinkCase{
            "ALocalLogonSetsNoLine", {{"comport", "2"}, {"speed", "9600"}}, "0", true, 1, 0, {}},
        LinkCase{"NoDriverMakesTheRunLocal",
                 {{"comport", "1"}, {"speed", "9600"}},
                 "9600",
                 false,
                 0,
                 0,
                 {}},
        LinkCase{"FasterThanTheLineCodeNamesAsksForItsFastest",
                 {{"comport", "1"}, {"speed", "115200"}},
                 "38400",
                 true,
                 0,
                 1,
                 {0x23}},
        LinkCase{"ANegativeSpeedSetsNoLine",
                 {{"comport", "1"}, {"speed", "-5"}},
                 "38400",
                 true,
                 0,
                 1,
                 {}}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.Name); });

struct HeightCase {
    const char* Name;
    // With 2 the screen is switched whatever the caller's length, with 1 it is not, and with 0 the
    // length decides.
    std::uint8_t ScreenLines;
    const char* UserLength;
    int Rows;
};

class SettingsHeight : public SettingsTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(SettingsHeight, SwitchesTheLocalScreenTo50LinesWhenTheHostSaysSo) {
    Bbs.StandardNode({{"screenlength", GetParam().UserLength}});
    // Set in the session and not in a file, so LoadSettings has to work from the configuration
    // already in memory.
    base::Set(Session.Config, door::ConfigField::ScreenLinesMode, GetParam().ScreenLines);
    // Text written beforehand shows whether the screen was cleared.
    console::WriteText("before");
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(console::DisplayRows(), GetParam().Rows);
    // The switch clears the screen.
    EXPECT_EQ(ScreenRow(1), GetParam().Rows == 50 ? "" : "before");
}

// The limit lies between 25 and 26: a caller with 25 lines leaves the local screen at 25 rows, and
// one with 26 switches it to 50.
INSTANTIATE_TEST_SUITE_P(Height, SettingsHeight,
                         ::testing::Values(HeightCase{"Always", 2, "24", 50},
                                           HeightCase{"LongCallerScreen", 0, "26", 50},
                                           HeightCase{"ShortCallerScreen", 0, "25", 25},
                                           HeightCase{"Never", 1, "50", 25}),
                         [](const ::testing::TestParamInfo<HeightCase>& p) {
                             return std::string(p.param.Name);
                         });

// The complete example of the sysop's reference is a control file that loads.
TEST_F(SettingsTest, TheExampleOfTheReferenceLoads) {
    std::ifstream doc(std::string(TREVOLAN_SOURCE_DIR) + "/docs/control-file.md");
    ASSERT_TRUE(doc.good());
    std::string line;
    std::string example;
    bool inside = false;
    bool seen = false;
    while (std::getline(doc, line)) {
        if (line == "<!-- example begins -->") {
            // Reads past the opening fence, which would otherwise end up in the control file.
            std::getline(doc, line); // the fence
            inside = true;
            seen = true;
            continue;
        }
        if (inside && line == "```") {
            break;
        }
        if (inside) {
            // getline drops the line end, so the CR and LF of a control file are added here.
            example += line + "\r\n";
        }
    }
    // Tells a lost marker in the document apart from an example that fails to load.
    ASSERT_TRUE(seen);
    Bbs.WriteText("TREVLN!.CTL", example);
    EXPECT_EQ(Load(), -1) << ScreenRow(1);
    EXPECT_EQ(ScreenRow(1), "");
    // Lower bounds, so that the example can gain entries without breaking the test.
    EXPECT_GE(app::Control.MainTable.Count, 5);
    EXPECT_GE(app::Control.InfosTable.Count, 2);
    EXPECT_GE(app::Control.AdvertsTable.Count, 2);
    EXPECT_FALSE(app::Control.AnimateRight.Empty());
}

} // namespace
