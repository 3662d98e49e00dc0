// The screen preview: its arguments, the screen it draws, its three formats, and the built tool
// run on real files.
#include "tools/preview/Preview.h"

#include "console/Console.h"
#include "console/ScreenDump.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One command line and what reading it must give. Rows, Format, Files and Help are compared for a
// good line alone; a refused one needs its name, its arguments and Good as false.
struct ArgumentCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Good;
    int Rows;
    tools::PreviewFormat Format;
    std::vector<std::string> Files;
    // Last and with a default, so that a case that does not ask for help can leave it out.
    bool Help = false;
};

class PreviewArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(PreviewArguments, AreReadOrRefused) {
    const ArgumentCase& c = GetParam();
    tools::PreviewOptions options;
    const std::string error = tools::ParsePreviewArguments(c.Args, options);
    // An empty error text is how the parser says yes, so the text is printed when the two
    // disagree.
    EXPECT_EQ(error.empty(), c.Good) << error;
    if (c.Good) {
        EXPECT_EQ(options.Rows, c.Rows);
        EXPECT_EQ(options.Format, c.Format);
        EXPECT_EQ(options.Files, c.Files);
        EXPECT_EQ(options.Help, c.Help);
    } else {
        // A refusal must carry the usage as well, whatever was wrong with the line.
        EXPECT_NE(error.find("usage: trevolan-preview"), std::string::npos);
    }
}

using tools::PreviewFormat;

// The good cases cover 25 rows, used when none are given, 43 and 50; 24 is refused. After "--" an
// argument is a file even if it looks like an option: "--rows=43" lands in Files and Rows stays
// 25. A lone "-" counts as a file too, and a line with no file is refused unless it asks for help.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewArguments,
    ::testing::Values(
        ArgumentCase{"Defaults", {"A.ANS"}, true, 25, PreviewFormat::Ansi, {"A.ANS"}},
        ArgumentCase{"RowsAndFormat",
                     {"--rows=43", "--format=html", "A.ANS", "B.ASC"},
                     true,
                     43,
                     PreviewFormat::Html,
                     {"A.ANS", "B.ASC"}},
        ArgumentCase{
            "Dump", {"--format=dump", "--rows=50", "-"}, true, 50, PreviewFormat::Dump, {"-"}},
        ArgumentCase{
            "AfterDoubleDash", {"--", "--rows=43"}, true, 25, PreviewFormat::Ansi, {"--rows=43"}},
        // As the door's: the usage and the options, whatever follows.
        ArgumentCase{"Help", {"--help", "--colour"}, true, 25, PreviewFormat::Ansi, {}, true},
        ArgumentCase{"ShortHelp", {"-h"}, true, 25, PreviewFormat::Ansi, {}, true},
        ArgumentCase{"NoFile", {"--rows=50"}, false, 0, {}, {}},
        ArgumentCase{"OtherRows", {"--rows=24", "A"}, false, 0, {}, {}},
        ArgumentCase{"OtherFormat", {"--format=png", "A"}, false, 0, {}, {}},
        ArgumentCase{"UnknownOption", {"--colour", "A"}, false, 0, {}, {}}),
    [](const ::testing::TestParamInfo<ArgumentCase>& p) { return std::string(p.param.Name); });

class PreviewScreen : public ::testing::Test {
protected:
    // The host keeps the address of a member of the fixture, so the reset belongs in TearDown,
    // which runs before the clock is destroyed.
    void SetUp() override { platform::Host.Time = &clock; }
    void TearDown() override { support::ResetEverything(); }
    platform::VirtualClock clock;
};

TEST_F(PreviewScreen, StartsAsTheLocalScreenBeforeAScreenFile) {
    for (const int rows : {25, 43, 50}) {
        // Colours left over from before: the preview must start in 07, not in 4E.
        console::SetTextAttribute(0x4E);
        tools::StartPreviewScreen(rows);
        // 30;47 is black on light grey, attribute 70. Z goes to column 79 and not 80, so the
        // cursor ends on column 80 of the same row and nothing wraps or scrolls.
        std::istringstream in("\x1B[30;47mX\x1B[" + std::to_string(rows) + ";79HZ");
        ASSERT_TRUE(tools::RenderPreview(in));
        const std::string dump = tools::PreviewDump();
        // Z lands on the last row: the whole screen is the window, no status line.
        EXPECT_EQ(dump.substr(0, dump.find('\n')),
                  "screen 80x" + std::to_string(rows) + " cursor 80," + std::to_string(rows) +
                      " attribute 70 mode " + (rows == 25 ? "3" : "259"));
        EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 2), "X ");
        // Two hex digits a cell: X has the 70 it was drawn in, the untouched cell beside it 07.
        EXPECT_EQ(console::RowAttributes(console::Screen.Image, 1).substr(0, 4), "7007");
        EXPECT_EQ(console::RowText(console::Screen.Image, rows).substr(78, 1), "Z");
    }
}

TEST_F(PreviewScreen, ASequenceSplitBetweenPiecesIsDrawnWhole) {
    tools::StartPreviewScreen(25);
    std::string big(4094, ' ');
    big += "\x1B[1;31mRED"; // the sequence begins two bytes before the second piece
    // A megabyte of zero bytes takes the drawing through many more pieces, and shows that a zero
    // byte does not end the reading.
    big += std::string(1 << 20, '\0');
    big += "\x1B[1;1HTOP";
    std::istringstream in(big);
    ASSERT_TRUE(tools::RenderPreview(in));
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 3), "TOP");
    // 1;31 is bright red, 0C. No colour is set after it, so TOP is in 0C if the cut sequence was
    // put together again.
    EXPECT_EQ(console::RowAttributes(console::Screen.Image, 1).substr(0, 6), "0C0C0C");
}

TEST_F(PreviewScreen, ABellNeitherSoundsNorWaits) {
    tools::StartPreviewScreen(25);
    // In two literals because a hex escape takes each hex digit that follows it: "\x07dong" would
    // begin with the character 7D.
    std::istringstream in("ding\x07"
                          "dong");
    ASSERT_TRUE(tools::RenderPreview(in));
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 9), "dingdong ");
    EXPECT_TRUE(console::Screen.Tones.empty());
    // On the virtual clock a pause for the tone would show as time gone by.
    EXPECT_EQ(clock.Now().count(), 0);
}

class PreviewTool : public ::testing::Test {
protected:
    support::ProgramResult Preview(std::vector<std::string> args) {
        // The program's own path goes first. It runs in the folder of Bbs, so the tests can name
        // their files without a path.
        args.insert(args.begin(), TREVOLAN_PREVIEW_BINARY);
        return support::RunProgram(args, {}, Bbs.Dir());
    }
    support::TempBbs Bbs;
};

TEST_F(PreviewTool, DrawsEachFileWhateverItsExtension) {
    // C9 CD BB are double-line box glyphs in code page 437 and come out as U+2554, U+2550 and
    // U+2557. The colours go back to 07 after them, and the two line ends leave the cursor at
    // column 1 of row 3.
    Bbs.WriteText("NEWS.ANS", "\x1B[2J\x1B[1;33;44m\xC9\xCD\xBB\x1B[0m\r\n<b>&\r\n");
    Bbs.WriteText("NEWS.ASC", "plain\r\n");
    const auto dump = Preview({"--format=dump", "NEWS.ANS", "NEWS.ASC"});
    ASSERT_EQ(dump.ExitCode, 0) << dump.Stderr;
    std::istringstream lines(dump.Stdout);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "screen 80x25 cursor 1,3 attribute 07 mode 3");
    std::getline(lines, line);
    EXPECT_EQ(line, "\u2554\u2550\u2557" + std::string(77, ' '));
    std::getline(lines, line);
    EXPECT_EQ(line, "<b>&" + std::string(76, ' '));
    // The second file has a header of its own and its text begins on the first row: nothing of the
    // first screen is left in it.
    EXPECT_NE(dump.Stdout.find("screen 80x25 cursor 1,2 attribute 07 mode 3\nplain"),
              std::string::npos);

    const auto html = Preview({"--format=html", "--rows=50", "NEWS.ANS"});
    ASSERT_EQ(html.ExitCode, 0);
    EXPECT_EQ(html.Stdout.rfind("<!DOCTYPE html>", 0), 0U);
    // 1;33;44 is colour 14 on background 1, hence the two classes.
    EXPECT_NE(html.Stdout.find("<span class=\"f14 b1\">\u2554\u2550\u2557</span>"),
              std::string::npos);
    EXPECT_NE(html.Stdout.find("&lt;b&gt;&amp;"), std::string::npos);
    EXPECT_NE(html.Stdout.find(".f14 { color: #FFFF55; }"), std::string::npos);
    // A closing span before a line break marks the end of a row; 50 of them mean that the blank
    // rows are written too.
    std::size_t rowEnds = 0;
    for (auto at = html.Stdout.find("</span>\n"); at != std::string::npos;
         at = html.Stdout.find("</span>\n", at + 1)) {
        ++rowEnds;
    }
    EXPECT_EQ(rowEnds, 50U);

    const auto ansi = Preview({"NEWS.ANS"});
    ASSERT_EQ(ansi.ExitCode, 0);
    EXPECT_EQ(ansi.Stdout.find('\x1B'), 0U);
    EXPECT_NE(ansi.Stdout.find("\u2554\u2550\u2557"), std::string::npos);
}

TEST_F(PreviewTool, SaysWhatItCannotReadAndGoesOn) {
    Bbs.WriteText("OK.ASC", "fine");
    Bbs.MakeDir("DIR.ANS");
    const auto r = Preview({"--format=dump", "MISSING.ANS", "DIR.ANS", "OK.ASC"});
    // 1 says that some file was not drawn, though the readable one after it was; refused arguments
    // give 2, as the last check shows.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr, "trevolan-preview: MISSING.ANS: cannot open it\n"
                        "trevolan-preview: DIR.ANS: is a directory\n");
    EXPECT_NE(r.Stdout.find("\nfine"), std::string::npos);
    EXPECT_EQ(Preview({"--rows=24", "OK.ASC"}).ExitCode, 2);
}

} // namespace
