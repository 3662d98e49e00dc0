#include "door/Session.h"

#include "console/Console.h"
#include "console/ScreenDump.h"
#include "platform/ProgramExit.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace door;

class SessionTest : public support::DoorTest {};

TEST_F(SessionTest, GetOptionFollowsTheLookupRules) {
    struct Case {
        std::vector<std::string> Args;
        std::string Name, Expected;
    };
    const Case cases[] = {
        {{}, "A", "-"},
        {{"foo", "/B"}, "A", "-"},
        {{"/A"}, "A", "+"},
        {{"-a"}, "A", "+"},
        {{"/Axyz"}, "A", "xyz"},
        {{"/AxY/z"}, "A", "xY"},
        {{"/Axy-z"}, "A", "xy"},
        {{"/A-"}, "A", ""},
        {{"X/A"}, "A", "A"},       // the match may be anywhere; two characters go regardless
        {{"/B", "/A"}, "A", "+"},  // the first matching argument counts
        {{"/Ab", "/A"}, "A", "b"}, // and only the first
        {{"x-Bq/r"}, "B", "Bq"},
        {{"/a", "/A"}, "A", "+"},
    };
    for (const auto& c : cases) {
        SetArguments(c.Args);
        EXPECT_EQ(GetOption(c.Name), c.Expected) << ::testing::PrintToString(c.Args);
    }
}

TEST_F(SessionTest, GetEnvValueUpperCasesOnlyTheArgument) {
    SetEnvironment({"PATH=/bin:/usr/bin", "MixedCase=1", "RA=C:\\RA", "RAX=no",
                    "LONG=" + std::string(300, 'v'), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE=cut", "",
                    "AFTER=end"});
    struct Case {
        std::string Name, Expected;
    };
    const Case cases[] = {
        {"path", "/bin:/usr/bin"},
        {"PATH", "/bin:/usr/bin"},
        {"MixedCase", ""}, // the entry is stored in mixed case: never found
        {"mixedcase", ""},
        {"RA", "C:\\RA"},
        {"R", ""},
        {"LONG", std::string(255, 'v')},
        {"AFTER", ""}, // an empty entry ends the block
        // The name is cut to 31 characters before "=" is appended.
        {"abcdefghijklmnopqrstuvwxyzabcdeXYZ", "cut"},
        {"UNSET", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetEnvValue(c.Name), c.Expected) << c.Name;
    }
}

TEST_F(SessionTest, StringHelpers) {
    EXPECT_EQ(UpperCase("abc\xE1\x86\xA4z\x81\x82\x84\x87\x91\x94"),
              "ABC\xE1\x86\xA5Z\x9A\x90\x8E\x80\x92\x99");
    EXPECT_EQ(TrimTrailingBlanks("ab \t  "), "ab \t");
    EXPECT_EQ(TrimTrailingBlanks("   "), "");
    EXPECT_EQ(AddBackslash("C:\\RA"), "C:\\RA\\");
    EXPECT_EQ(AddBackslash("C:\\RA\\  "), "C:\\RA\\");
    EXPECT_EQ(AddBackslash("   "), "");
    EXPECT_EQ(RepeatChar('x', 0), "");
    EXPECT_EQ(RepeatChar('\xC4', 3), "\xC4\xC4\xC4");
    EXPECT_EQ(NumberToText(-42), "-42");
    EXPECT_EQ(NumberToText(0), "0");
    EXPECT_TRUE(BitIsSet(8, 3));
    EXPECT_FALSE(BitIsSet(0xF7, 3));
    EXPECT_TRUE(BitIsSet(0x80, 7));
}

TEST_F(SessionTest, ParseNumberReadsDecimalAndDollarHex) {
    struct Case {
        std::string Text;
        std::uint16_t Expected;
    };
    const Case cases[] = {
        {"12", 12},   {"  +7", 7}, {"$1F", 31},  {"$ff", 255}, {"65535", 65535},
        {"65536", 0}, {"-1", 0},   {"12x", 0},   {"", 0},      {"$", 0},
        {" 3 ", 0},   {"++3", 0},  {"0012", 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseNumber(c.Text), c.Expected) << "'" << c.Text << "'";
    }
}

TEST_F(SessionTest, HomeDirComesFromRaWithOneBackslash) {
    Bbs.Write("CONFIG.RA", tools::FieldList{});
    Bbs.MakeDir("RA");
    Bbs.Write("RA/CONFIG.RA", tools::FieldList{{"screenlines", "2"}});
    // A home of 79 characters has no room for the backslash, so the name follows it directly.
    const std::string full(79, 'h');
    std::vector<std::uint8_t> config(HostConfigSize, 0);
    config[ConfigField::ScreenLinesMode.Offset] = 3;
    Bbs.WriteBytes(full + "config.ra", config);
    struct Case {
        std::string Ra, HomeDir;
        std::uint8_t ScreenLines;
    };
    const Case cases[] = {
        {"RA", "RA\\", 2}, {"RA\\", "RA\\", 2},      {"RA   ", "RA\\", 2},
        {"   ", "", 0}, // blanks pass the test; config.ra is then looked for here
        {full, full, 3},   {full + "tail", full, 3}, // cut to 79 first
    };
    for (const auto& c : cases) {
        SetEnvironment({"RA=" + c.Ra});
        InitDoorSession();
        EXPECT_EQ(Session.HomeDir.View(), c.HomeDir) << "'" << c.Ra << "'";
        EXPECT_EQ(base::Get(Session.Config, ConfigField::ScreenLinesMode), c.ScreenLines);
        EXPECT_EQ(Session.ScreenLength, 24);
        EXPECT_EQ(Session.TextOnly, 1);
        EXPECT_EQ(Session.ShellSwapMethods, 0x0207);
    }
}

// The cut stays, but the sysop is told what RA said and which home is used instead.
TEST_F(SessionTest, ACutHomeIsLoggedWholeAndCut) {
    struct Lines final : platform::Log {
        void Write(std::string_view line) override { Written.emplace_back(line); }
        std::vector<std::string> Written;
    };
    const std::string home(79, 'h');
    std::vector<std::uint8_t> config(HostConfigSize, 0);
    Bbs.WriteBytes(home + "config.ra", config);
    Bbs.WriteBytes("RA/config.ra", config);
    struct Case {
        std::string Ra;
        std::vector<std::string> Logged;
    };
    const Case cases[] = {
        {"RA", {}},
        {home + "/more/of/the/path/",
         {"RA cut to 79 characters: given \"" + home + "/more/of/the/path/\", used \"" + home +
          "\""}},
        // No room for the backslash either: the file is looked for behind the last letter.
        {home, {"RA cut to 79 characters: given \"" + home + "\", used \"" + home + "\""}},
    };
    for (const auto& c : cases) {
        Lines log;
        platform::Host.Events = &log;
        SetEnvironment({"RA=" + c.Ra});
        InitDoorSession();
        EXPECT_EQ(log.Written, c.Logged) << c.Ra;
        platform::Host.Events = nullptr;
    }
}

TEST_F(SessionTest, AConfigLongerThanItsRecordIsReadAndItsHeadUsed) {
    std::vector<std::uint8_t> image(HostConfigSize + 100, 0);
    image[ConfigField::ScreenLinesMode.Offset] = 2;
    Bbs.WriteBytes("config.ra", image);
    SetEnvironment({"RA=."});
    InitDoorSession();
    EXPECT_EQ(base::Get(Session.Config, ConfigField::ScreenLinesMode), 2);
}

// Laid out by hand at the host's byte offsets, not through the field descriptors under test.
TEST_F(SessionTest, ConfigFieldsAreReadFromTheirByteOffsets) {
    std::vector<std::uint8_t> image(6331);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::string text = "C:\\RA\\TXT\\";
    const std::string users = "D:\\USERS\\";
    image[812] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), image.begin() + 813);
    image[995] = static_cast<std::uint8_t>(users.size());
    std::copy(users.begin(), users.end(), image.begin() + 996);
    image[2926] = 2;
    Bbs.WriteBytes("config.ra", image);
    SetEnvironment({"RA=."});
    InitDoorSession();
    EXPECT_EQ(base::Get(Session.Config, ConfigField::TextFilesPath), text);
    EXPECT_EQ(base::Get(Session.Config, ConfigField::UserBasePath), users);
    EXPECT_EQ(base::Get(Session.Config, ConfigField::ScreenLinesMode), 2);
    EXPECT_TRUE(std::equal(Session.Config.begin(), Session.Config.end(), image.begin()));
}

TEST_F(SessionTest, FileExistsHonoursWildcardsAndCountsDirectories) {
    Bbs.MakeDir("Txt");
    Bbs.WriteText("Txt/lockout.a01", "x");
    EXPECT_TRUE(FileExists("TXT\\LOCKOUT.A??"));
    EXPECT_TRUE(FileExists("txt/Lockout.A01"));
    EXPECT_FALSE(FileExists("TXT\\LOCKOUT.B??"));
    EXPECT_TRUE(FileExists("TXT"));
    EXPECT_FALSE(FileExists("NOWHERE\\LOCKOUT.A??"));
}

TEST_F(SessionTest, FatalErrorWritesFromColumnOneOfTheCursorRowAndExitsWithItsCode) {
    console::SetWindow(11, 3, 60, 20);
    console::GoToXY(30, 2);
    console::WriteText("xyz");
    int code = -1;
    try {
        FatalError(3, "! Boom");
    } catch (const platform::ProgramExit& e) {
        code = e.Code;
    }
    EXPECT_EQ(code, 3);
    const std::string row = console::RowText(console::Screen.Image, 4);
    EXPECT_EQ(row.substr(10, 6), "! Boom");
    EXPECT_EQ(row.substr(39, 3), "xyz");
    EXPECT_EQ(console::RowText(console::Screen.Image, 5).substr(10, 12), "Errorlevel 3");
    EXPECT_EQ(console::RowAttributes(console::Screen.Image, 5).substr(20, 2), "0C");
    EXPECT_TRUE(Link.Sent.empty()); // the caller sees nothing of it
}

TEST_F(SessionTest, RetraceDelaySleepsWholeDelayUnits) {
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(15);
    const std::uint8_t pending[] = {'h', 'i'};
    Link.Transmit(pending);
    RetraceDelay(70);
    EXPECT_EQ(Link.Sent, std::vector<std::uint8_t>({'h', 'i'})); // flushed before the wait
    EXPECT_EQ(Clock.Now(), std::chrono::milliseconds(1050));
    RetraceDelay(0);
    EXPECT_EQ(Clock.Sleeps, 1);
}

// Every wake of the sleep by a frontend is served, and none of them shortens it.
TEST_F(SessionTest, RetraceDelayServesTheSysopAllThroughItsWholeLength) {
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(15);
    Clock.SysopWakeEvery = std::chrono::milliseconds(100);
    Local = doubles::ScriptedKeyboard({doubles::Key('a', 1), doubles::ExtendedKey(59, 3)});
    RetraceDelay(70);
    EXPECT_EQ(Clock.Now(), std::chrono::milliseconds(1050));
    EXPECT_EQ(Local.Polls, 10);               // one for each wake, none at the end of the time
    EXPECT_EQ(Local.Presents, 1 + 10);        // before the wait, then after each wake
    ASSERT_EQ(console::Screen.Keys.Count, 3); // a, then 0 and the scan code
    EXPECT_EQ(console::ReadKey(), 'a');
    EXPECT_EQ(console::ReadKey(), 0);
    EXPECT_EQ(console::ReadKey(), 59);
}

} // namespace
