// The control file's reader: its line rules, keys, entries, checks and reset rules.
#include "app/ControlFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using app::ControlReading;
using app::ControlSettings;

// A reading of the whole text, as LoadSettings gives it the file's pieces.
ControlReading ReadText(ControlSettings& s, const std::string& text, std::size_t piece = 4096) {
    // A reading holds the state of one pass over the text. The order is fixed: begin, feed the
    // pieces, end. An empty text still gets its begin and its end, so the resets apply even when
    // there is nothing to feed.
    ControlReading reading;
    // The begin works on the caller's settings and resets just some of them, so what an earlier
    // reading left in s can show through a second one.
    app::BeginReading(s, reading);
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        const std::vector<std::uint8_t> bytes(part.begin(), part.end());
        // False means that the reader takes no more bytes. The loop stops there and the end step
        // is skipped, so what was gathered up to that point is the result.
        if (!app::FeedControlBytes(s, reading, bytes)) {
            return reading;
        }
    }
    // Text after the last line end is still waiting here. In "MainX=2\r\nMainY=3" the second line
    // takes effect through this call.
    app::EndReading(s, reading);
    return reading;
}

// Check holds the expectations for Text and runs once for each piece size, so it must depend on
// nothing but the settings it is given.
struct FormatCase {
    const char* Name;
    std::string Text;
    std::function<void(const ControlSettings&)> Check;
};

class ControlFileFormat : public ::testing::TestWithParam<FormatCase> {};

// The two piece sizes must give equal settings. At one byte a piece, keys, values and CR LF pairs
// are all split between calls, so a reader that forgets a half-read line fails here.
TEST_P(ControlFileFormat, GivesTheSettings) {
    // Whole, and one byte at a time: a line end may fall anywhere in a piece.
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        // New settings for each size, since values kept from the first pass could hide a failure
        // in the second.
        ControlSettings s;
        (void)ReadText(s, GetParam().Text, piece);
        // An ASSERT inside Check leaves only the lambda, so the loop still goes on to the next
        // size.
        GetParam().Check(s);
    }
}

// n counts from 1, and 0 would index far outside the table. Count is not looked at, so entries
// above it can be read too. Label "Foo" with action "x" gives "Foo|x".
std::string Entry(const app::MenuTable& t, int n) {
    const auto& e = t.Entries[static_cast<std::size_t>(n - 1)];
    return e.Label.Str() + "|" + e.Action.Str();
}

// Each case works on fresh settings, so a field its text does not set shows its value after the
// reset, such as 1 for MainX.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlFileFormat,
    ::testing::Values(
        FormatCase{"CommentLineTakesNothing", ";MainX=70\r\n",
                   [](const auto& s) { EXPECT_EQ(s.MainX, 1); }},
        FormatCase{"BlankBeforeSemicolonIsNoComment", " ;MainX=70\r\n",
                   [](const auto& s) { EXPECT_EQ(s.MainX, 70); }},
        FormatCase{"TextValueAsWritten", "MainBackground=MAIN\r\nSubBackground= SUBBG \r\n",
                   [](const auto& s) {
                       EXPECT_EQ(s.MainBackground, "MAIN");
                       // Blanks on both sides of a text value belong to it; only the line end is
                       // taken off.
                       EXPECT_EQ(s.SubBackground, " SUBBG ");
                   }},
        FormatCase{"AnEntryLineHoldsTwoEntries", "MAIN=Foo#SUB=Bar#baz\r\n",
                   [](const auto& s) {
                       ASSERT_EQ(s.MainTable.Count, 1);
                       // The action runs to the end of the line, later hashes included, and the
                       // SUB= inside it still gives an entry of its own below.
                       EXPECT_EQ(Entry(s.MainTable, 1), "Foo|SUB=Bar#baz");
                       ASSERT_EQ(s.InfosTable.Count, 1);
                       EXPECT_EQ(Entry(s.InfosTable, 1), "Bar|baz");
                   }},
        FormatCase{"TheFirstHashEndsTheLabel", "MAIN=Foo SUB=#x\r\n",
                   [](const auto& s) {
                       ASSERT_EQ(s.MainTable.Count, 1);
                       EXPECT_EQ(Entry(s.MainTable, 1), "Foo SUB=|x");
                       // Here SUB= stands before the first "#", so it is part of the label and
                       // gives no info entry, unlike the SUB= after the hash in the case above.
                       EXPECT_EQ(s.InfosTable.Count, 0);
                   }},
        FormatCase{"LabelsKeepTheirBlanksActionsTheirHashes",
                   "MAIN=  Read news  #NEWS#2\r\nBBS=Far Away BBS#FARAWAY\r\n",
                   [](const auto& s) {
                       EXPECT_EQ(Entry(s.MainTable, 1), "  Read news  |NEWS#2");
                       EXPECT_EQ(Entry(s.AdvertsTable, 1), "Far Away BBS|FARAWAY");
                   }},
        FormatCase{"AnEntryNeedsAHash", "MAIN=Foo\r\nSUB=Bar\r\n",
                   [](const auto& s) {
                       EXPECT_EQ(s.MainTable.Count, 0);
                       EXPECT_EQ(s.InfosTable.Count, 0);
                   }},
        FormatCase{"LinesAreCutAt79Characters",
                   "MainBackground=" + std::string(70, 'A') + "BBBB\r\n" +
                       "MAIN=" + std::string(74, 'x') + "#cut off\r\nMainX=5\r\n",
                   [](const auto& s) {
                       // "MainBackground=" is 15 characters, which leaves 64 of the 79 for the
                       // value: the last six A's and all the B's are lost.
                       EXPECT_EQ(s.MainBackground, std::string(64, 'A'));
                       EXPECT_EQ(s.MainTable.Count, 0); // its "#" came after the 79th
                       EXPECT_EQ(s.MainX, 5);           // the next line is whole again
                   }},
        FormatCase{"LineEnds", "MainX=2\nMainY=3\r\nSubX=4\rSubY=5",
                   [](const auto& s) {
                       // A bare LF ends a line just as CR LF does, but a CR alone does not.
                       EXPECT_EQ(s.MainX, 2);
                       EXPECT_EQ(s.MainY, 3);
                       EXPECT_EQ(s.SubX, 0); // "4" and "SubY=5" joined by a dropped CR
                   }},
        FormatCase{"ALastLineWithoutALineEndCounts", "MainX=2\r\nMainY=3",
                   [](const auto& s) { EXPECT_EQ(s.MainY, 3); }},
        FormatCase{"Use48LinesAnywhereWithAnyValue", "x Use48Lines=No\r\n",
                   [](const auto& s) { EXPECT_EQ(s.Use48Lines, 1); }},
        FormatCase{"Use48LinesInAComment", ";Use48Lines\r\n",
                   [](const auto& s) { EXPECT_EQ(s.Use48Lines, 0); }},
        FormatCase{"KeysAreCaseSensitive", "mainx=5\r\nMAINX=6\r\n",
                   [](const auto& s) { EXPECT_EQ(s.MainX, 1); }},
        FormatCase{"NumbersDecimalOrHex", "MainX= +12\r\nMainY=$0F\r\nSubX=$ff\r\n",
                   [](const auto& s) {
                       // A blank and a plus sign may stand before the number, and "$" marks
                       // hexadecimal digits in either case.
                       EXPECT_EQ(s.MainX, 12);
                       EXPECT_EQ(s.MainY, 15);
                       // Reading a coordinate does not test its range: 255 is stored here, and it
                       // is left to FirstInvalidSetting to refuse it.
                       EXPECT_EQ(s.SubX, 255);
                   }},
        FormatCase{"ColoursAboveAByteSetNoColour",
                   "Lightbar-Foreground=300\r\nNormal-Background=3\r\n",
                   [](const auto& s) {
                       // 300 does not fit a byte. It becomes 255, not the 44 that cutting it to a
                       // byte would give, nor the 14 that a reset sets.
                       EXPECT_EQ(s.LightbarForeground, 255);
                       EXPECT_EQ(s.NormalBackground, 3);
                   }},
        FormatCase{"TheValueStartsAfterTheFirstEqualsSign", "x=1 MainX=5\r\n",
                   [](const auto& s) { EXPECT_EQ(s.MainX, 0); }},
        FormatCase{"TextValuesAreCutToTheirField",
                   "AnimateRight=" + std::string(30, '>') + "\r\nAnimateLeft=<\r\n",
                   [](const auto& s) {
                       EXPECT_EQ(s.AnimateRight, std::string(20, '>'));
                       EXPECT_EQ(s.AnimateLeft, "<");
                   }},
        FormatCase{"BytesAreBytes", std::string("MainBackground=A\0B\x1B\r\n", 20),
                   [](const auto& s) { EXPECT_EQ(s.MainBackground, std::string("A\0B\x1B", 4)); }}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.Name); });

// The line is changed in place, and only on a match. A failed match must leave it whole, because
// the same line can then be tried against another key.
TEST(ControlFile, MatchKeyCutsTheLineToItsValue) {
    std::string line = "  MainX=12";
    EXPECT_TRUE(app::MatchKey(line, "MainX="));
    EXPECT_EQ(line, "12");
    line = ";MainX=12";
    EXPECT_FALSE(app::MatchKey(line, "MainX="));
    EXPECT_EQ(line, ";MainX=12");
    line = "MainY=1";
    EXPECT_FALSE(app::MatchKey(line, "MainX="));
    EXPECT_EQ(line, "MainY=1");
}

// The number goes at the very end of the line, so for an entry it lands in the action:
// "BBS=Board#B" gives "Board|B1", "Board|B2" and so on, all with the same label.
std::string Lines(const std::string& line, int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += line + std::to_string(i) + "\r\n";
    }
    return text;
}

TEST(ControlFile, ReadingStopsAtTheNineteenthAdvert) {
    ControlSettings s;
    // The MAIN= and MainX= lines stand behind the nineteenth advert to show that nothing after it
    // is read: the main table stays empty and MainX keeps its 1.
    const auto reading = ReadText(s, Lines("BBS=Board#B", 19) + "MAIN=Main#M\r\nMainX=9\r\n");
    EXPECT_EQ(s.AdvertsTable.Count, 19);
    EXPECT_EQ(Entry(s.AdvertsTable, 19), "Board|B19");
    EXPECT_EQ(s.MainTable.Count, 0);
    EXPECT_EQ(s.MainX, 1);
    EXPECT_TRUE(reading.Finished);

    // Fed byte by byte, the stop has to hold across calls. Six more adverts follow the nineteenth
    // and none may be added.
    ControlSettings more;
    (void)ReadText(more, Lines("BBS=B#", 25), 1);
    EXPECT_EQ(more.AdvertsTable.Count, 19);
}

TEST(ControlFile, AThirtyFirstEntryIsLeftOutAndToldOnce) {
    ControlSettings s;
    // Thirty entries fill the main table, then "Over" and five more are left out. "Kept" comes
    // first in the infos, so of the thirty SUB= lines after it the last one finds no place.
    const auto reading = ReadText(s, Lines("MAIN=M#m", 30) + "MAIN=Over#SUB=Kept#k\r\n" +
                                         Lines("MAIN=More#x", 5) + Lines("SUB=S#s", 30));
    EXPECT_EQ(s.MainTable.Count, 30);
    EXPECT_EQ(Entry(s.MainTable, 30), "M|m30");
    // The rest of the left-out entry's line is read as usual.
    EXPECT_EQ(Entry(s.InfosTable, 1), "Kept|k");
    EXPECT_EQ(s.InfosTable.Count, 30);
    // Six main entries and one info entry were left out, yet each table is told of once.
    ASSERT_EQ(reading.Notices.size(), 2U);
    EXPECT_EQ(reading.Notices[0], "! MORE THAN 30 MAIN= ENTRIES: THE 31ST AND LATER ARE LEFT OUT");
    EXPECT_EQ(reading.Notices[1], "! MORE THAN 30 SUB= ENTRIES: THE 31ST AND LATER ARE LEFT OUT");
}

TEST(ControlFile, ANumberThatCannotBeReadIsToldOncePerKeyAndTakenAsZero) {
    ControlSettings s;
    // MainX fails twice, as "l2" and as 70000, and only the first is told. The twenty digits of
    // SubX must be refused as too large, not wrapped to some number in range.
    const auto reading =
        ReadText(s, "MainX=l2\r\nMainX=70000\r\nMainY=\r\nSubX=12345678901234567890\r\n"
                    "SubY=7 \r\nAddsX=3\r\n");
    EXPECT_EQ(s.MainX, 0);
    EXPECT_EQ(s.SubX, 0);
    EXPECT_EQ(s.AddsX, 3);
    // The notices follow the order of the lines and quote the value as written. "7 " keeps its
    // blank, hence the two spaces before IS: a blank after the digits spoils a number, while one
    // before them does not.
    const std::vector<std::string> expected{
        "! MainX=l2 IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN",
        "! MainY= IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN",
        "! SubX=12345678901234567890 IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN",
        "! SubY=7  IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN",
    };
    EXPECT_EQ(reading.Notices, expected);

    // A new reading tells again; control bytes of a value are not repeated in the message.
    const auto again = ReadText(s, "MainX=\x1B[2J\r\n");
    // The settings are the same object but the reading is new, so what has been told already is
    // remembered in the reading. The escape byte is shown as "?".
    ASSERT_EQ(again.Notices.size(), 1U);
    EXPECT_EQ(again.Notices[0], "! MainX=?[2J IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN");
}

TEST(ControlFile, SomeSettingsAreResetAtEachReadingAndOthersKept) {
    ControlSettings s;
    (void)ReadText(s, "Use48Lines\r\nMainBackground=MB\r\nSubBackground=SB\r\n"
                      "AdvertsBackground=AB\r\nMainX=5\r\nMainY=6\r\nSubX=7\r\nSubY=8\r\n"
                      "AddsX=9\r\nAddsY=2\r\nSubWindow=12\r\nAddsWindow=13\r\n"
                      "Lightbar-Foreground=2\r\nLightbar-Background=3\r\n"
                      "Normal-Foreground=4\r\nNormal-Background=5\r\nAnimateRight=>>\r\n"
                      "AnimateLeft=<<\r\nAnimateSpeed=7\r\nMAIN=M1#a\r\nMAIN=M2#b\r\n"
                      "SUB=S1#c\r\nSUB=S2#d\r\nBBS=B1#e\r\nBBS=B2#f\r\n");
    // This text sets nothing but two entries, so every other value checked below is either a reset
    // one or one left over from the first reading.
    const auto reading = ReadText(s, "MAIN=New#n\r\nSUB=New#n\r\n");
    EXPECT_EQ(s.Use48Lines, 0);
    // Of the three backgrounds only this one outlives a new reading; the other two come back
    // empty.
    EXPECT_EQ(s.MainBackground, "MB");
    EXPECT_EQ(s.SubBackground, "");
    EXPECT_EQ(s.AdvertsBackground, "");
    EXPECT_EQ(s.MainX, 1);
    EXPECT_EQ(s.MainY, 1);
    EXPECT_EQ(s.SubX, 1);
    EXPECT_EQ(s.SubY, 1);
    EXPECT_EQ(s.AddsX, 1);
    EXPECT_EQ(s.AddsY, 1);
    // The window sizes and the three animation settings are kept, while the coordinates and
    // colours around them go back to their defaults.
    EXPECT_EQ(s.SubWindow, 12);
    EXPECT_EQ(s.AddsWindow, 13);
    EXPECT_EQ(s.LightbarForeground, 14);
    EXPECT_EQ(s.LightbarBackground, 1);
    EXPECT_EQ(s.NormalForeground, 11);
    EXPECT_EQ(s.NormalBackground, 1);
    EXPECT_EQ(s.AnimateRight, ">>");
    EXPECT_EQ(s.AnimateLeft, "<<");
    EXPECT_EQ(s.AnimateSpeed, 7);
    // For the main and info tables only the count starts again. New entries overwrite the old ones
    // from the first place on.
    EXPECT_EQ(s.MainTable.Count, 1);
    EXPECT_EQ(Entry(s.MainTable, 1), "New|n");
    EXPECT_EQ(Entry(s.MainTable, 2), "M2|b"); // above the count, kept
    EXPECT_EQ(Entry(s.InfosTable, 2), "S2|d");
    EXPECT_EQ(s.AdvertsTable.Count, 0);
    // The adverts are treated differently: their old labels are emptied as well as the count.
    EXPECT_TRUE(s.AdvertsTable.Entries[0].Label.Empty());
    EXPECT_TRUE(s.AdvertsTable.Entries[1].Label.Empty());
    // The kept window sizes are what the checks see.
    EXPECT_EQ(app::FirstInvalidSetting(s, reading), "");
}

// An empty Message means that every check passes.
struct CheckCase {
    const char* Name;
    std::string Text;
    std::string Message;
};

class ControlFileChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ControlFileChecks, TheFirstFailingCheckGivesItsMessage) {
    ControlSettings s;
    const auto reading = ReadText(s, GetParam().Text);
    // The reading is passed along with the settings because a window size above 255 can't be told
    // from the byte in the settings alone.
    EXPECT_EQ(app::FirstInvalidSetting(s, reading), GetParam().Message);
}

// Valid window sizes to put before a case's own lines. The window checks come first, so without
// these sizes a coordinate or animation case would get a window message instead.
const std::string Windows = "SubWindow=10\r\nAddsWindow=10\r\n";

// The cases sit on both sides of most limits. The one for AddsY depends on the window, as their
// sum may reach 23: 3 with 20 and 21 with 2 pass, 4 with 20 and 22 with 2 fail. The order of the
// checks, not of the lines, decides which message comes: MainX=57 is reported although MainY=18
// stands before it.
INSTANTIATE_TEST_SUITE_P(
    InOrder, ControlFileChecks,
    ::testing::Values(
        CheckCase{"AllPass", Windows, ""},
        CheckCase{"NoWindowSizes", "", "SubWindow OUT OF RANGE!"},
        CheckCase{"OnlySubWindow", "SubWindow=2\r\n", "AddsWindow OUT OF RANGE!"},
        CheckCase{"SubWindowTooSmall", "SubWindow=1\r\nAddsWindow=10\r\n",
                  "SubWindow OUT OF RANGE!"},
        CheckCase{"SubWindow21", "SubWindow=21\r\nAddsWindow=10\r\n", "SubWindow OUT OF RANGE!"},
        // 258 would be 2 in a byte: the check looks at the number as written.
        CheckCase{"SubWindowAboveAByte", "SubWindow=258\r\nAddsWindow=10\r\n",
                  "SubWindow OUT OF RANGE!"},
        CheckCase{"AddsWindowAboveAByte", "SubWindow=20\r\nAddsWindow=258\r\n",
                  "AddsWindow OUT OF RANGE!"},
        CheckCase{"WindowsBeforeCoordinates", "MainX=0\r\nAddsWindow=1\r\nSubWindow=5\r\n",
                  "AddsWindow OUT OF RANGE!"},
        CheckCase{"MainX0", Windows + "MainX=0\r\n", "MainX COORDINATE OUT OF RANGE!"},
        CheckCase{"MainX57", Windows + "MainX=57\r\n", "MainX COORDINATE OUT OF RANGE!"},
        CheckCase{"MainX56", Windows + "MainX=56\r\n", ""},
        CheckCase{"MainXBeforeMainY", Windows + "MainY=18\r\nMainX=57\r\n",
                  "MainX COORDINATE OUT OF RANGE!"},
        CheckCase{"MainY18", Windows + "MainY=18\r\n", "MainY COORDINATE OUT OF RANGE!"},
        CheckCase{"SubX55", Windows + "SubX=55\r\n", "SubX COORDINATE OUT OF RANGE!"},
        CheckCase{"SubY22", Windows + "SubY=22\r\n", "SubY COORDINATE OUT OF RANGE!"},
        CheckCase{"AddsX76", Windows + "AddsX=76\r\n", "AddsX COORDINATE OUT OF RANGE!"},
        CheckCase{"AddsY3WithWindow20", "SubWindow=2\r\nAddsWindow=20\r\nAddsY=3\r\n", ""},
        CheckCase{"AddsY4WithWindow20", "SubWindow=2\r\nAddsWindow=20\r\nAddsY=4\r\n",
                  "AddsY COORDINATE OUT OF RANGE!"},
        CheckCase{"AddsY21WithWindow2", "SubWindow=2\r\nAddsWindow=2\r\nAddsY=21\r\n", ""},
        CheckCase{"AddsY22WithWindow2", "SubWindow=2\r\nAddsWindow=2\r\nAddsY=22\r\n",
                  "AddsY COORDINATE OUT OF RANGE!"},
        CheckCase{"AddsY0", Windows + "AddsY=0\r\n", "AddsY COORDINATE OUT OF RANGE!"},
        CheckCase{"AnimateSpeed255", Windows + "AnimateSpeed=255\r\n", ""},
        CheckCase{"AnimateSpeed256", Windows + "AnimateSpeed=256\r\n", "AnimSpeed OUT OF RANGE"},
        CheckCase{"FramesOfOneCharacterEach", Windows + "AnimateRight=>\r\nAnimateLeft=<\r\n", ""},
        CheckCase{"FramesOfUnequalLength", Windows + "AnimateRight=>\r\n",
                  "AnimateRight and AnimateLeft MUST HAVE SAME LENGTH!"},
        CheckCase{"SpeedBeforeFrames", Windows + "AnimateRight=>\r\nAnimateSpeed=999\r\n",
                  "AnimSpeed OUT OF RANGE"}),
    [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.Name); });

struct PassedCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Told; // the passed lines, as the sysop is told of them
};

// GoogleTest finds this function through the namespace of PassedCase, so it must stay beside the
// struct. Without it the parameter would be printed as raw bytes.
void PrintTo(const PassedCase& c, std::ostream* os) {
    *os << c.Name;
}

class ControlFilePassedLines : public ::testing::TestWithParam<PassedCase> {};

// A passed line is one that had no effect.
TEST_P(ControlFilePassedLines, AreNamedWithTheKeyMeant) {
    ControlSettings s;
    const auto reading = ReadText(s, GetParam().Text);
    std::vector<std::string> told;
    for (const auto& line : reading.Passed) {
        told.push_back(app::DescribePassedLine(line));
    }
    // Comparing whole vectors also catches a line told too often, left out or told in another
    // order.
    EXPECT_EQ(told, GetParam().Told);
}

// Line numbers start at 1 and count every line. A key wrong only in its case gets the case hint, a
// near miss gets a suggestion, and anything else gets neither. In the last case only the first
// line is told, since \x82 by itself is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlFilePassedLines,
    ::testing::Values(
        PassedCase{"EveryLineCounts",
                   "; a comment\r\n\r\n   \r\nUse48Lines=No\r\nMainX=3\r\nMAIN=A#b\r\n"
                   "SUB=C#d\r\nBBS=E#f\r\n\x1A",
                   {}},
        PassedCase{"KeyInOtherCase",
                   "Subwindow=4\r\n",
                   {"line 1 \"Subwindow=4\": no key the door knows (keys are case-sensitive: "
                    "SubWindow=)"}},
        PassedCase{"MisspeltKey",
                   "MainX=2\r\nAnimateLft=<<\r\n main= x#y\r\n",
                   {"line 2 \"AnimateLft=<<\": no key the door knows (did you mean "
                    "AnimateLeft=?)",
                    "line 3 \" main= x#y\": no key the door knows (keys are case-sensitive: "
                    "MAIN=)"}},
        PassedCase{
            "NothingNear", "Colour=blue\r\n", {"line 1 \"Colour=blue\": no key the door knows"}},
        PassedCase{"EntryWithoutHash",
                   "MAIN=Bye *LOGOUT\r\n",
                   {"line 1 \"MAIN=Bye *LOGOUT\": no \"#\" between the label and the action, so "
                    "no entry is taken"}},
        PassedCase{"Utf8Label",
                   "MAIN=Caf\xC3\xA9#CAFE\r\nMAIN=Caf\x82#CAFE\r\n",
                   {"line 1 \"MAIN=Caf\xC3\xA9#CAFE\": written in UTF-8, which the door shows as "
                    "CP437: convert the file with iconv -f UTF-8 -t CP437"}}),
    [](const ::testing::TestParamInfo<PassedCase>& p) { return std::string(p.param.Name); });

// Whatever the file holds, the reader stays inside its tables and its 79-character line.
TEST(ControlFile, BadInputIsReadAsTheRulesAllow) {
    std::string binary; // a fixed pseudo-random fill
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        x = x * 1103515245U + 12345U;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        binary.push_back(static_cast<char>(x >> 24));
    }
    const std::string noLineEnd(100000, 'M');
    // The "#" comes after 5000 characters, far behind the cut at 79, so none of these lines makes
    // an entry.
    const std::string longLines = Lines("MAIN=" + std::string(5000, 'L') + "#", 50);
    const std::string manyEntries = Lines("MAIN=Entry#E", 500) + Lines("SUB=Info#I", 500);
    const std::string nuls(5000, '\0');
    // The list holds pointers to spare copies of the long strings, which live until the end of the
    // test.
    for (const std::string* text :
         std::vector<const std::string*>{&binary, &noLineEnd, &longLines, &manyEntries, &nuls}) {
        ControlSettings s;
        const auto reading = ReadText(s, *text);
        EXPECT_LE(s.MainTable.Count, 30);
        EXPECT_LE(s.InfosTable.Count, 30);
        EXPECT_LE(s.AdvertsTable.Count, 19);
        // At most one notice for each key, plus one each for a full main and a full info table.
        // The adverts add none, as reading just stops at their limit.
        EXPECT_LE(reading.Notices.size(), app::SettingsKeys.size() + 2);
        EXPECT_LE(reading.Passed.size(), app::PassedKept);
    }
    ControlSettings s;
    (void)ReadText(s, manyEntries);
    // The upper bounds in the loop would also hold for a reader that took nothing. The exact
    // counts show that both tables really fill, and that the SUB= lines are still read after 470
    // main entries were left out.
    EXPECT_EQ(s.MainTable.Count, 30);
    EXPECT_EQ(s.InfosTable.Count, 30);
}

} // namespace
