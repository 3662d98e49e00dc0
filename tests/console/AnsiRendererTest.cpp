/*
 * Feeds ANSI byte streams to the console renderer and compares what they leave behind: screen
 * rows, cursor, attributes, mode and position reports. The table cases run twice, first as one
 * call and then one byte per call, each time from a newly started console, so both passes must
 * meet the same expectations. All results are read from the global console state, so a start must
 * come before each stream that is to be judged alone. The single tests cover the bell, the control
 * byte hook, state kept between calls and the buffered output stream. The last test compares three
 * ways of splitting pseudorandom streams.
 */
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "platform/Platform.h"
#include "tests/support/ScreenText.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

using support::Hex;
using support::ScreenRow;

// Columns count from 1 as on the screen, while the cells of a row are indexed from 0, hence the
// minus one. The row number goes through unchanged. The result is two hex digits, such as "1E".
std::string AttributeAt(int column, int row) {
    return Hex(console::Screen.Image.Row(row)[static_cast<std::size_t>(column - 1)].Attribute);
}

// Shared by KeepReport, which appends, and Check, which compares. SetUp empties it, so the second
// pass of a case does not see the reports of the first.
std::vector<std::string> Reports;

void KeepReport(std::string_view report) {
    // Builds a string of its own from the view, so the entry stays valid after the renderer's
    // bytes are gone.
    Reports.emplace_back(report);
}

struct Cursor {
    int Column;
    int Row;
};

struct CellAttribute {
    int Column;
    int Row;
    std::string Hex;
};

// One row of the table. Fields left at their defaults are not checked, with one exception:
// Reported is compared in every case, so leaving it out asserts that nothing was reported. The
// cases use designated initializers, which must follow the order of these declarations.
struct RenderCase {
    std::string Name{};
    std::string Input{};
    std::vector<std::pair<int, std::string>> Rows{};
    std::optional<Cursor> At{};
    std::string Attribute{}; // the current attribute, empty when not checked
    std::vector<CellAttribute> Cells{};
    std::vector<std::string> Reported{};
    // Below zero means the mode is not checked, which leaves mode 0 usable as an expectation.
    int Mode = -1;
    // Edges are inclusive and count from 1, so the default covers the whole screen of 80 by 25.
    console::Window Win{1, 1, 80, 25};
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.Name;
}

class RendererTest : public ::testing::Test {
protected:
    // Also called from within tests to begin again, so it has to work more than once in the life
    // of one fixture.
    void SetUp() override {
        support::ResetEverything();
        // The global host keeps the address of a fixture member, which is valid only while the
        // fixture lives.
        platform::Host.Time = &clock;
        console::InitConsole();
        console::InitRenderer();
        Reports.clear();
    }
    void TearDown() override { support::ResetEverything(); }

    platform::VirtualClock clock;
};

class RenderTable : public RendererTest, public ::testing::WithParamInterface<RenderCase> {
protected:
    void Check(const RenderCase& c, const char* how) {
        // Adds the name of the pass to every failure below, which tells a wrong result apart from
        // one that appears only when the input is split.
        SCOPED_TRACE(how);
        for (const auto& [row, text] : c.Rows) {
            EXPECT_EQ(ScreenRow(row), text) << "row " << row;
        }
        if (c.At) {
            EXPECT_EQ(console::WhereX(), c.At->Column);
            EXPECT_EQ(console::WhereY(), c.At->Row);
        }
        if (!c.Attribute.empty()) {
            EXPECT_EQ(Hex(console::TextAttribute()), c.Attribute);
        }
        for (const CellAttribute& cell : c.Cells) {
            EXPECT_EQ(AttributeAt(cell.Column, cell.Row), cell.Hex)
                << "cell " << cell.Column << "," << cell.Row;
        }
        // Not conditional: a stray report fails cases that expect none.
        EXPECT_EQ(Reports, c.Reported);
        if (c.Mode >= 0) {
            EXPECT_EQ(console::CurrentMode(), c.Mode);
        }
    }

    // The window and the hook are set after SetUp, because SetUp starts the console and the
    // renderer anew.
    void Start(const RenderCase& c) {
        SetUp();
        console::SetWindow(c.Win.Left, c.Win.Top, c.Win.Right, c.Win.Bottom);
        console::Renderer.ReportHook = KeepReport;
    }
};

// The second pass cuts every escape sequence at every possible place, so numbers, quotes and
// half-read sequences have to survive between calls.
TEST_P(RenderTable, WholeAndOneBytePerCall) {
    const RenderCase& c = GetParam();
    Start(c);
    console::Render(c.Input);
    Check(c, "whole");

    Start(c);
    for (char b : c.Input) {
        console::Render(std::string_view(&b, 1));
    }
    Check(c, "one byte per call");
}

// Both ends are included: Lines(1, 3) gives "1\r\n2\r\n3\r\n". The last line also ends in a line
// feed, which is why 25 lines scroll a 25-row screen once.
std::string Lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += std::to_string(i) + "\r\n";
    }
    return text;
}

// Has to stand before Cases: objects at namespace level are initialized in the order they appear,
// and Cases copies this value.
const std::string Eighty(80, 'x');

// Attributes are background digit, then foreground digit, in PC colour order, where blue is 1 and
// red is 4, while ANSI counts red as 1 and blue as 4. So 44;33 with bold gives background 1 and
// foreground 6 + 8, "1E". Numbers are kept in 16 bits: 65537 - 65536 = 1, so that move goes from
// column 10 to 9. In ScrollsAtTheBottom the 25th line feed scrolls once, leaving "2" in row 1 and
// "25" in row 24. Literals holding a zero byte need an explicit length.
const RenderCase Cases[] = {
    {.Name = "PlainText",
     .Input = "ABC",
     .Rows = {{1, "ABC"}},
     .At = Cursor{4, 1},
     .Attribute = "07"},
    {.Name = "WrapsAtTheRightEdge",
     .Input = Eighty + "Y",
     .Rows = {{1, Eighty}, {2, "Y"}},
     .At = Cursor{2, 2}},
    // As on the DOS console, writing the bottom-right cell scrolls at once.
    {.Name = "TheBottomRightCellScrollsAtOnce",
     .Input = "\x1B[25;79HYZ",
     .Rows = {{24, std::string(78, ' ') + "YZ"}, {25, ""}},
     .At = Cursor{1, 25}},
    {.Name = "ScrollsAtTheBottom",
     .Input = Lines(1, 25),
     .Rows = {{1, "2"}, {24, "25"}, {25, ""}},
     .At = Cursor{1, 25}},
    {.Name = "ScrollStaysInTheWindow",
     .Input = Lines(1, 23) + "\x1B[30;1H",
     .Rows = {{1, "2"}, {22, "23"}},
     .At = Cursor{1, 23},
     .Win = {1, 1, 80, 23}},
    {.Name = "Byte26AndNulAreGlyphs",
     .Input = std::string("A\x1A"
                          "B\0C\x0C",
                          6),
     .Rows = {{1, std::string("A\x1A"
                              "B\0C\x0C",
                              6)}}},
    {.Name = "ColoursApply",
     .Input = "\x1B[0;1;44;33mX",
     .Attribute = "1E",
     .Cells = {{1, 1, "1E"}, {2, 1, "07"}}},
    {.Name = "EmptyParameterResets", .Input = "\x1B[1;31m\x1B[m", .Attribute = "07"},
    {.Name = "BlinkAndDim", .Input = "\x1B[1;5;36m\x1B[22m", .Attribute = "83"},
    {.Name = "UnderlineIsBlue", .Input = "\x1B[4m", .Attribute = "01"},
    {.Name = "ReverseThenRed", .Input = "\x1B[7;31mR", .Attribute = "40", .Cells = {{1, 1, "40"}}},
    {.Name = "ReverseOffRestores", .Input = "\x1B[1;32m\x1B[7m\x1B[27m", .Attribute = "0A"},
    {.Name = "ResetEndsReverse", .Input = "\x1B[7m\x1B[0;34m", .Attribute = "01"},
    {.Name = "TenthParameterTakesTheRest",
     .Input = "\x1B[0;0;0;0;0;0;0;0;0;1;37;44m",
     .Attribute = "17"},
    {.Name = "TwelveParameters", .Input = "\x1B[1;2;3;4;5;6;7;8;9;10;11;12m", .Attribute = "18"},
    {.Name = "RightWithinTheWindow", .Input = "\x1B[5;70H\x1B[5C", .At = Cursor{75, 5}},
    {.Name = "RightStopsAtTheEdge", .Input = "\x1B[5;78H\x1B[5C", .At = Cursor{80, 5}},
    {.Name = "RightReachingTheEdge", .Input = "\x1B[5;79H\x1B[C", .At = Cursor{80, 5}},
    {.Name = "UpWithinTheWindow", .Input = "\x1B[10;5H\x1B[4A", .At = Cursor{5, 6}},
    {.Name = "UpStopsAtTheTop", .Input = "\x1B[3;5H\x1B[5A", .At = Cursor{5, 1}},
    {.Name = "UpFromTheTop", .Input = "\x1B[1;5H\x1B[A", .At = Cursor{5, 1}},
    {.Name = "DownStopsAtTheBottom", .Input = "\x1B[20;5H\x1B[10B", .At = Cursor{5, 25}},
    {.Name = "DownReachingTheBottom", .Input = "\x1B[24;5H\x1B[B", .At = Cursor{5, 25}},
    {.Name = "DownStopsAtTheWindowBottom",
     .Input = "\x1B[20;5H\x1B[9B",
     .At = Cursor{5, 23},
     .Win = {1, 1, 80, 23}},
    {.Name = "LeftPastColumnOne", .Input = "\x1B[1;3H\x1B[5D", .At = Cursor{1, 1}},
    {.Name = "LeftFarPastColumnOne", .Input = "\x1B[1;10H\x1B[200D", .At = Cursor{1, 1}},
    {.Name = "Left255IsOne", .Input = "\x1B[1;10H\x1B[255D", .At = Cursor{9, 1}},
    {.Name = "LeftEmptyIsOne", .Input = "\x1B[1;10H\x1B[D", .At = Cursor{9, 1}},
    {.Name = "NumbersWrapAt16Bits", .Input = "\x1B[1;10H\x1B[65537D", .At = Cursor{9, 1}},
    {.Name = "PositionOutsideStays", .Input = "\x1B[5;5H\x1B[26;1H\x1B[1;81H", .At = Cursor{5, 5}},
    {.Name = "PositionEmptyIsHome", .Input = "\x1B[5;5H\x1B[H", .At = Cursor{1, 1}},
    {.Name = "PositionColumnOnly", .Input = "\x1B[;7fA", .Rows = {{1, "      A"}}},
    {.Name = "ClearWindow",
     .Input = "\x1B[44mAB\r\nC\x1B[2J",
     .Rows = {{1, ""}, {2, ""}},
     .At = Cursor{1, 1},
     .Cells = {{80, 25, "17"}}},
    {.Name = "ClearOtherValuesDoNothing", .Input = "AB\x1B[J\x1B[1J", .Rows = {{1, "AB"}}},
    {.Name = "ClearToEndOfLine",
     .Input = "ABCD\x1B[1;3H\x1B[K",
     .Rows = {{1, "AB"}},
     .At = Cursor{3, 1}},
    {.Name = "ClearToEndOtherValues",
     .Input = "ABCD\x1B[1;3H\x1B[1K\x1B[2K",
     .Rows = {{1, "ABCD"}}},
    {.Name = "InsertNone", .Input = "A\r\nB\x1B[1;1H\x1B[L", .Rows = {{1, "A"}, {2, "B"}}},
    {.Name = "InsertThree",
     .Input = "A\r\nB\x1B[1;1H\x1B[3L",
     .Rows = {{1, ""}, {3, ""}, {4, "A"}, {5, "B"}},
     .At = Cursor{1, 1}},
    {.Name = "InsertMoreThanTheWindow",
     .Input = "A\r\nB\x1B[2;1H\x1B[60000L",
     .Rows = {{1, "A"}, {2, ""}, {25, ""}}},
    {.Name = "DeleteTwo", .Input = "A\r\nB\r\nC\x1B[1;1H\x1B[2M", .Rows = {{1, "C"}, {2, ""}}},
    {.Name = "DeleteNone", .Input = "A\r\nB\x1B[1;1H\x1B[M", .Rows = {{1, "A"}, {2, "B"}}},
    {.Name = "ReportPosition",
     .Input = "\x1B[5;12H\x1B[6n",
     .Rows = {{5, ""}},
     .At = Cursor{12, 5},
     .Reported = {"\x1B[5;12R"}},
    {.Name = "OtherStatusRequests", .Input = "\x1B[5n\x1B[n", .Rows = {{1, ""}}},
    {.Name = "SaveAndRestore", .Input = "\x1B[3;4H\x1B[s\x1B[10;10H\x1B[u", .At = Cursor{4, 3}},
    {.Name = "RestoreBeforeSave", .Input = "\x1B[5;5H\x1B[u", .At = Cursor{5, 5}},
    {.Name = "ModeSwitchClears",
     .Input = "AB\x1B[=3h",
     .Rows = {{1, ""}},
     .At = Cursor{1, 1},
     .Mode = 3},
    {.Name = "ModeForty",
     .Input = "\x1B[=1h" + std::string(41, 'y'),
     .Rows = {{1, std::string(40, 'y')}, {2, "y"}},
     .Mode = 1},
    {.Name = "OtherModesChangeNothing",
     .Input = "AB\x1B[?7h\x1B[25h\x1B[?25l\x1B[=7l",
     .Rows = {{1, "AB"}},
     .Mode = 3},
    {.Name = "QuotedParameterConsumed",
     .Input = "\x1B[0;'x;y';13pAB",
     .Rows = {{1, "AB"}},
     .At = Cursor{3, 1},
     .Attribute = "07"},
    {.Name = "DoubleQuotes", .Input = "\x1B[\"a;[m\"pZ", .Rows = {{1, "Z"}}},
    {.Name = "IgnoredFinals",
     .Input = "A\x1B[2@\x1B[3P\x1B[R\x1B[p",
     .Rows = {{1, "A"}},
     .At = Cursor{2, 1}},
    {.Name = "UnknownFinalIsText", .Input = "\x1B[5z\x1B[1;2Q", .Rows = {{1, "zQ"}}},
    {.Name = "EscThenLetter", .Input = "\x1Bx", .Rows = {{1, "x"}}},
    {.Name = "EscThenControl", .Input = "AB\x1B\rC", .Rows = {{1, "CB"}}},
    {.Name = "SequenceEndedByReturn",
     .Input = "AB\x1B[\rC",
     .Rows = {{1, "CB"}},
     .At = Cursor{2, 1}},
    {.Name = "EscRestartsASequence",
     .Input = "\x1B[3\x1B[1;32mG",
     .Rows = {{1, "G"}},
     .Attribute = "0A"},
    {.Name = "EscInsideQuotes",
     .Input = "\x1B[\"ab\x1B[31mQ",
     .Rows = {{1, "Q"}},
     .Attribute = "04"},
    {.Name = "QuestionMarkLaterIsFinal", .Input = "\x1B[1;?", .Rows = {{1, "?"}}},
    {.Name = "TabToNextStop", .Input = "A\tB", .Rows = {{1, "A       B"}}},
    {.Name = "TabFromAStop", .Input = "\x1B[1;9H\t", .At = Cursor{17, 1}},
    {.Name = "TabAtSeventy", .Input = "\x1B[1;70H\t", .At = Cursor{73, 1}},
    {.Name = "TabAtSeventyOne", .Input = "\x1B[1;71H\t", .At = Cursor{71, 1}},
    {.Name = "TabInANarrowWindow",
     .Input = "\x1B[1;5H\t",
     .At = Cursor{6, 1},
     .Win = {1, 1, 6, 25}},
    {.Name = "BackspaceErases", .Input = "AB\b", .Rows = {{1, "A"}}, .At = Cursor{2, 1}},
    {.Name = "BackspaceAtColumnOne", .Input = "\r\nA\r\b", .Rows = {{2, "A"}}, .At = Cursor{1, 2}},
};

// The case name becomes part of the test name, so it must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Renderer, RenderTable, ::testing::ValuesIn(Cases),
                         [](const auto& param) { return param.param.Name; });

// The tone starts at 0 and is silenced at 50 ms, yet the clock stands at 100 ms when Render
// returns, so the call also waits out 50 ms of silence. The bell draws no glyph and leaves the
// cursor in place.
TEST_F(RendererTest, BellIsAShortToneThenSilence) {
    console::Render("\a");
    // Stops here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(console::Screen.Tones.size(), 2U);
    EXPECT_EQ(console::Screen.Tones[0].Hz, 500);
    EXPECT_EQ(console::Screen.Tones[0].At, 0us);
    EXPECT_EQ(console::Screen.Tones[1].Hz, 0);
    EXPECT_EQ(console::Screen.Tones[1].At, 50ms);
    EXPECT_EQ(clock.Now(), 100ms);
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(console::WhereX(), 1);
}

// Lives outside the test because the hook's lambda captures nothing. SetUp does not clear it, so
// the test does.
std::vector<std::uint8_t> Handled;

TEST_F(RendererTest, ControlBytesGoToTheHook) {
    Handled.clear();
    console::Renderer.ControlCharHook = [](std::uint8_t c) { Handled.push_back(c); };
    // ESC and the bytes of its sequence stay with the parser, while the tab after a lone ESC still
    // reaches the hook. The hook replaces the usual effect: space, return and line feed move
    // nothing, so "z", the unknown final byte, lands right beside "A".
    console::Render(std::string("A \r\n\x01\x1B[5z\x1B\t", 11));
    EXPECT_EQ(Handled, (std::vector<std::uint8_t>{' ', '\r', '\n', 1, '\t'}));
    EXPECT_EQ(ScreenRow(1), "Az");
}

// The number 31 is cut between its digits and must still come out as red, 04. A sequence left open
// at "7" is then dropped by InitRenderer, so the "m" that follows is plain text. The screen itself
// is kept, hence "Xm".
TEST_F(RendererTest, StateCarriesOverAndResetsAtStartUp) {
    console::Render("\x1B[3");
    console::Render("1");
    EXPECT_EQ(console::Renderer.RenderState, console::RenderStateId::Number);
    console::Render("mX");
    EXPECT_EQ(AttributeAt(1, 1), "04");
    console::Render("\x1B[7");
    console::InitRenderer();
    EXPECT_EQ(console::Renderer.RenderState, console::RenderStateId::Text);
    console::Render("m");
    EXPECT_EQ(ScreenRow(1), "Xm");
}

TEST_F(RendererTest, AnsiOutputDrawsWhenFlushedOrFull) {
    console::AnsiOutput() << "\x1B[1;31mAB";
    EXPECT_EQ(ScreenRow(1), "");
    console::AnsiOutput() << std::flush;
    EXPECT_EQ(ScreenRow(1), "AB");
    EXPECT_EQ(AttributeAt(1, 1), "0C");

    // 128 bytes fill the buffer and are drawn; the last two wait.
    console::AnsiOutput() << std::string(130, 'y');
    // Two cells of row 1 are taken by "AB", so 78 of the 128 drawn bytes fill it and the other 50
    // go to row 2.
    EXPECT_EQ(ScreenRow(1), "AB" + std::string(78, 'y'));
    EXPECT_EQ(ScreenRow(2), std::string(50, 'y'));

    // Start-up opens the stream empty: what waited is gone.
    console::InitRenderer();
    console::AnsiOutput() << std::flush;
    EXPECT_EQ(ScreenRow(2), std::string(50, 'y'));
    console::AnsiOutput() << 'z' << std::flush;
    // The cursor stayed behind the 50th "y" through the restart, so "z" lands in column 51.
    EXPECT_EQ(ScreenRow(2), std::string(50, 'y') + "z");
    EXPECT_TRUE(console::AnsiOutput().good());
}

} // namespace

namespace {

// Holds copies, not references, because the next run overwrites the global screen it was taken
// from.
struct Snapshot {
    base::ScreenImage Image;
    std::uint8_t Attribute;
    std::uint16_t Mode;
    console::Window Win;
};

Snapshot Take() {
    base::ScreenImage image = console::Screen.Image;
    // Clears the flags on the copy only; the live screen keeps its own.
    image.Dirty.fill(false);
    return {image, console::Screen.Attribute, console::Screen.Mode, console::Screen.Win};
}

// An ASSERT here leaves only this helper, not the calling test, so the caller has to look at
// HasFailure. The sizes are compared first because the loops use the size of one image to index
// both, and a stream may have switched to 40 columns.
void ExpectSame(const Snapshot& a, const Snapshot& b, std::size_t seed) {
    ASSERT_EQ(a.Image.Columns, b.Image.Columns) << "seed " << seed;
    ASSERT_EQ(a.Image.Rows, b.Image.Rows) << "seed " << seed;
    for (int r = 1; r <= a.Image.Rows; ++r) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(a.Image.Columns); ++c) {
            // Stops at the first differing cell, so one shift does not produce a message for each
            // cell after it.
            ASSERT_EQ(a.Image.Row(r)[c], b.Image.Row(r)[c])
                << "seed " << seed << " cell " << c + 1 << "," << r;
        }
    }
    EXPECT_EQ(a.Image.CursorColumn, b.Image.CursorColumn) << "seed " << seed;
    EXPECT_EQ(a.Image.CursorRow, b.Image.CursorRow) << "seed " << seed;
    EXPECT_EQ(a.Attribute, b.Attribute) << "seed " << seed;
    EXPECT_EQ(a.Mode, b.Mode) << "seed " << seed;
}

} // namespace

// Streams made of the bytes that matter to the parser: however they are split, the screen ends
// the same, and the cursor never leaves the window.
TEST_F(RendererTest, SplittingNeverChangesTheResult) {
    // Entries are drawn with equal chance, so repeating one raises its share: the sequence opener
    // stands in 4 of 50 places, about 8 percent.
    static const std::vector<std::string> Tokens{
        "\x1B[", "\x1B[", "\x1B[", "\x1B[", "\x1B", ";",  ";",  "0",    "1",    "2",
        "5",     "9",     "12",    "255",   "\"",   "'",  "=",  "?",    "m",    "m",
        "H",     "f",     "A",     "B",     "C",    "D",  "J",  "K",    "L",    "M",
        "s",     "u",     "n",     "h",     "l",    "p",  "@",  "P",    "R",    "z",
        "text",  " ",     "\r",    "\n",    "\r\n", "\b", "\t", "\x1A", "\xDB", "\a"};
    // A fixed start makes each run of the test build the same streams. The state runs on from one
    // stream to the next, so the seed printed on failure is the number of the stream, and reaching
    // it means generating the ones before it.
    std::uint32_t state = 1;
    for (std::size_t seed = 0; seed < 300; ++seed) {
        std::string stream;
        for (int i = 0; i < 300; ++i) {
            // Unsigned overflow is the intended modulus of 2^32. The low bits of such a generator
            // repeat quickly, so they are shifted out before the remainder is taken.
            state = state * 1664525U + 1013904223U;
            stream += Tokens[(state >> 8) % Tokens.size()];
        }
        SetUp();
        console::Render(stream);
        const Snapshot whole = Take();
        const auto& w = console::Screen.Win;
        EXPECT_GE(console::Screen.Image.CursorColumn, w.Left);
        EXPECT_LE(console::Screen.Image.CursorColumn, w.Right);
        EXPECT_GE(console::Screen.Image.CursorRow, w.Top);
        EXPECT_LE(console::Screen.Image.CursorRow, w.Bottom);

        SetUp();
        // Step and piece length are the same expression of the same position, so the pieces join
        // without gap or overlap. They start at 0, 1, 3, 7, 8 with lengths 1, 2, 4, 1, 2, and
        // substr shortens the last one.
        for (std::size_t at = 0; at < stream.size(); at += 1 + at % 7) {
            console::Render(std::string_view(stream).substr(at, 1 + at % 7));
        }
        ExpectSame(whole, Take(), seed);

        SetUp();
        for (char b : stream) {
            console::Render(std::string_view(&b, 1));
        }
        ExpectSame(whole, Take(), seed);
        // Ends the test after the first bad stream rather than repeating similar failures for the
        // rest.
        if (HasFailure()) {
            break;
        }
    }
}
