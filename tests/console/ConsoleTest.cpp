/*
 * Calls the console's own functions directly, without escape sequences, and checks their effect on
 * the shared global screen, the keyboard queue and the tone record. Coordinates passed in are
 * relative to the window, while the row and attribute helpers read absolute screen positions, so
 * many expectations show the shift between the two. Later tests cover how a run is ended:
 * Ctrl-Break or an interrupt signal surfaces as a ProgramExit exception from the next read or
 * write. The last one samples the display status against the virtual clock.
 */
#include "console/Console.h"

#include "console/ScreenDump.h"
#include "platform/ProgramExit.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace console;

class ConsoleTest : public support::DoorTest {
protected:
    // Drops trailing blanks to keep expectations short, so it cannot tell which attribute a blank
    // cell has; Attr is there for that. The text is UTF-8, and cutting spaces byte by byte is fine
    // because no multi-byte character contains 0x20.
    static std::string Row(int r) {
        std::string text = RowText(Screen.Image, r);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }
    // Each cell takes two hex digits, so column 6 starts at offset 10.
    static std::string Attr(int c, int r) {
        return RowAttributes(Screen.Image, r).substr((c - 1) * 2, 2);
    }
};

TEST_F(ConsoleTest, StartsInColourTextWithTheWholeScreenAsWindow) {
    EXPECT_EQ(CurrentMode(), 3);
    EXPECT_EQ(DisplayRows(), 25);
    EXPECT_EQ(TextAttribute(), 7);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
}

// Third case traced: 0x1C keeps its low four bits, C, and being 16 or more sets blink, giving
// 0x8C; background 2 adds 0x20, giving 0xAC. Setting the background leaves blink alone.
TEST_F(ConsoleTest, ColoursFollowTheForegroundAndBackgroundRules) {
    struct Case {
        std::uint8_t Start, Foreground, Background, Expected;
    };
    const Case cases[] = {
        {0x07, 14, 1, 0x1E},   // yellow on blue
        {0x9F, 3, 0, 0x03},    // 0-15 clears blink
        {0x07, 0x1C, 2, 0xAC}, // 16 and above: low four bits, blink set
        {0x07, 7, 9, 0x17},    // background takes its low three bits
    };
    for (const auto& c : cases) {
        SetTextAttribute(c.Start);
        SetTextColour(c.Foreground);
        SetTextBackground(c.Background);
        // The casts make the values print as numbers; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(TextAttribute(), c.Expected) << int(c.Foreground) << "/" << int(c.Background);
    }
}

TEST_F(ConsoleTest, ImpossibleWindowsAndPositionsOutsideAreIgnored) {
    // 21 columns by 6 rows, so (21, 6) is the last valid position and column 22 or row 7 is
    // already outside.
    SetWindow(10, 5, 30, 10);
    GoToXY(3, 2);
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 2);
    for (auto [l, t, r, b] :
         {std::array{0, 1, 80, 25}, std::array{1, 1, 81, 25}, std::array{20, 1, 10, 25},
          std::array{1, 10, 80, 9}, std::array{1, 1, 80, 26}}) {
        // Each one breaks a single rule: left below 1, right above 80, left past right, top past
        // bottom, bottom above 25. A refused window leaves the cursor where it was too, as the
        // next loop relies on.
        SetWindow(l, t, r, b);
        EXPECT_EQ(Screen.Win.Left, 10);
        EXPECT_EQ(Screen.Win.Bottom, 10);
    }
    for (auto [c, r] : {std::pair{0, 1}, std::pair{22, 1}, std::pair{1, 7}, std::pair{1, 0}}) {
        GoToXY(c, r);
        EXPECT_EQ(WhereX(), 3);
        EXPECT_EQ(WhereY(), 2);
    }
    GoToXY(21, 6);
    // Window position plus edge minus one: 10 + 21 - 1 = 30 and 5 + 6 - 1 = 10.
    EXPECT_EQ(Screen.Image.CursorColumn, 30);
    EXPECT_EQ(Screen.Image.CursorRow, 10);
}

TEST_F(ConsoleTest, WriteTextHandlesControlsWrapsAndScrollsInsideTheWindow) {
    SetWindow(5, 3, 9, 4); // five columns, two rows
    SetTextAttribute(0x1F);
    WriteText("ABCDEFG");
    EXPECT_EQ(Row(3), "    ABCDE");
    EXPECT_EQ(Row(4), "    FG");
    // X replaces F, the first backspace returns to window column 1 and the second has nowhere to
    // go, so Y replaces X and G stays.
    WriteText("\rX\b\bY");
    EXPECT_EQ(Row(4), "    YG");
    // The line feed keeps the column: the cursor stood in window column 2, which is screen column
    // 6, and the two glyphs start there on the new row.
    WriteText("\n\x01\xDB");
    // The window scrolled: row 3 now holds the old row 4, outside columns untouched.
    EXPECT_EQ(Row(3), "    YG");
    EXPECT_EQ(Row(4), "     ☺█");
    EXPECT_EQ(Attr(6, 4), "1F");
    EXPECT_EQ(Attr(9, 4), "1F"); // the new row is blank in the current attribute
    EXPECT_EQ(Attr(10, 4), "07");
    WriteText("\a");
    ASSERT_GE(Screen.Tones.size(), 2U);
    EXPECT_GT(Screen.Tones[Screen.Tones.size() - 2].Hz, 0);
    EXPECT_EQ(Screen.Tones.back().Hz, 0);
}

// A caller who keeps sending bells must not make the door's memory grow for the whole call.
TEST_F(ConsoleTest, TheToneRecordKeepsOnlyTheLatestTones) {
    // Each bell records a tone and a silence, so the loop offers far more events than the record
    // may hold.
    for (int i = 0; i < 100000; ++i) {
        WriteText("\a");
    }
    Tone(1000);
    EXPECT_LE(Screen.Tones.size(), MaxToneEvents);
    // Trimming may not throw away too much at once: at least half the limit remains, and the two
    // checks below show that it is the newest end that survives.
    EXPECT_GE(Screen.Tones.size(), MaxToneEvents / 2);
    EXPECT_EQ(Screen.Tones.back().Hz, 1000);
    EXPECT_EQ(Screen.Tones[Screen.Tones.size() - 2].Hz, 0);
}

TEST_F(ConsoleTest, WritingTheLastCellOfTheScreenScrollsAFullWidthWindow) {
    for (int r = 1; r <= 25; ++r) {
        GoToXY(1, r);
        // Rows 1 to 25 get the letters A to Y, so after a scroll by one row the top shows B.
        WriteText(std::string(1, static_cast<char>('A' + r - 1)));
    }
    GoToXY(80, 25);
    WriteText("z");
    EXPECT_EQ(Row(1), "B");
    // The cell was written before the scroll and moved up with its row. The row is plain ASCII, so
    // byte offset 79 is column 80.
    EXPECT_EQ(RowText(Screen.Image, 24).substr(79), "z");
    EXPECT_EQ(Row(25), "");
    EXPECT_EQ(WhereY(), 25);
    EXPECT_EQ(WhereX(), 1);
}

TEST_F(ConsoleTest, ClearsAndLineInsertsStayInsideTheWindow) {
    for (int r = 1; r <= 6; ++r) {
        GoToXY(1, r);
        WriteText(std::string(20, static_cast<char>('0' + r)));
    }
    SetWindow(3, 2, 10, 5);
    SetTextAttribute(0x40);
    // Window position (2, 2) is screen column 4, row 3. Line insertion ignores the column and
    // shifts the whole window width, columns 3 to 10.
    GoToXY(2, 2);
    InsertLine();
    EXPECT_EQ(Row(2), "22222222222222222222");
    EXPECT_EQ(Row(3), "33        3333333333");
    EXPECT_EQ(Row(4), "44333333334444444444");
    EXPECT_EQ(Row(5), "55444444445555555555");
    EXPECT_EQ(Row(6), "66666666666666666666");
    EXPECT_EQ(Attr(3, 3), "40");
    // Row 3 gets its digits back, but the part of row 5 pushed out by the insertion is lost, so a
    // blank row comes in at the window's bottom.
    DeleteLine();
    EXPECT_EQ(Row(3), "33333333333333333333");
    EXPECT_EQ(Row(4), "44444444444444444444");
    EXPECT_EQ(Row(5), "55        5555555555");
    // Screen column 6 in row 2; clearing runs to the window's right edge at column 10 and leaves
    // column 11 alone.
    GoToXY(4, 1);
    ClearToEndOfLine();
    EXPECT_EQ(Row(2), "22222     2222222222");
    EXPECT_EQ(Attr(10, 2), "40");
    EXPECT_EQ(Attr(11, 2), "07");
    ClearWindow();
    EXPECT_EQ(Row(4), "44        4444444444");
    EXPECT_EQ(Row(6), "66666666666666666666");
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, TextModesSetRowsColumnsAndStartValues) {
    SetWindow(2, 2, 5, 5);
    SetTextAttribute(0x1E);
    WriteText("x");
    // A mode change also undoes the window, colour and text set above.
    SetTextMode(ColourText80 + Font8x8);
    EXPECT_EQ(DisplayRows(), 50);
    EXPECT_EQ(CurrentMode(), 259);
    EXPECT_EQ(Screen.Win.Bottom, 50);
    EXPECT_EQ(TextAttribute(), 7);
    EXPECT_EQ(Row(2), "");
    GoToXY(1, 50);
    EXPECT_EQ(WhereY(), 50);
    SetTextMode(1);
    EXPECT_EQ(Screen.Image.Columns, 40);
    EXPECT_EQ(CurrentMode(), 1);
    SetTextMode(3);
    EXPECT_EQ(DisplayRows(), 25);
    EXPECT_EQ(CurrentMode(), 3);
}

TEST_F(ConsoleTest, ScreenMemoryIsCharacterAndAttributeInRowsOf160Bytes) {
    GoToXY(1, 2);
    SetTextAttribute(0x4E);
    WriteText("Hi");
    // 50 rows of 160 bytes. A cell starts at (row - 1) * 160 + (column - 1) * 2, so row 2 begins
    // at byte 160.
    std::vector<std::uint8_t> memory(8000);
    ReadScreenMemory(memory);
    EXPECT_EQ(memory[160], 'H');
    EXPECT_EQ(memory[161], 0x4E);
    EXPECT_EQ(memory[162], 'i');
    memory[0] = 0xB0;
    memory[1] = 0x2F;
    // Clears the screen first, so the "Hi" found afterwards can only have come from the memory
    // block.
    SetTextMode(3);
    WriteScreenMemory(memory);
    EXPECT_EQ(RowText(Screen.Image, 1).substr(0, 3), "░");
    EXPECT_EQ(Attr(1, 1), "2F");
    EXPECT_EQ(Row(2), "Hi");
}

TEST_F(ConsoleTest, ExtendedKeysReadAsZeroThenTheScanCode) {
    Keyboard().PushKey('a');
    Keyboard().PushExtended(45);
    ASSERT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), 'a');
    // One extended key takes two reads: the zero announces it and the scan code follows.
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 45);
    EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, ReadKeyWaitsWithoutSpinningForAKeyFromTheFrontend) {
    // The key arrives at the fifth poll, so four polls come back empty.
    Local = doubles::ScriptedKeyboard({doubles::Key('q', 5)});
    EXPECT_EQ(ReadKey(), 'q');
    EXPECT_EQ(Local.Polls, 5);
    EXPECT_EQ(Clock.Waits, 4); // one wait per empty poll, on the clock
}

TEST_F(ConsoleTest, CtrlBreakEndsTheRunAtTheNextKeyReadOrWrite) {
    for (int viaRead = 0; viaRead < 2; ++viaRead) {
        // The first pass ended the run halfway, so the second needs a fresh console.
        SetUp();
        WriteText("abc");
        Keyboard().PushCtrlBreak();
        WriteText(""); // an empty write writes nothing, so it cannot notice
        try {
            if (viaRead != 0) {
                (void)ReadKey();
            } else {
                WriteText("x");
            }
            FAIL() << "Ctrl-Break did not end the run";
        } catch (const platform::ProgramExit& e) {
            EXPECT_EQ(e.Code, 255);
        }
        // The break is echoed as ^C and the cursor goes to a new line; the "x" of the interrupted
        // write never appears.
        EXPECT_EQ(Row(1), "abc^C");
        EXPECT_EQ(WhereY(), 2);
        EXPECT_EQ(WhereX(), 1);
    }
}

// An interrupt signal while the door only writes: no key poll ever moves it into the queue.
TEST_F(ConsoleTest, AnInterruptSignalEndsTheRunAtTheNextWriteWithoutAnyPoll) {
    volatile int interrupt = 0;
    // Stands in for the flag a signal handler sets; the host holds only its address, so the
    // variable has to outlive the writes below.
    platform::Host.Interrupt = &interrupt;
    WriteText("abc");
    interrupt = 1;
    try {
        WriteText("x");
        FAIL() << "the interrupt did not end the run";
    } catch (const platform::ProgramExit& e) {
        EXPECT_EQ(e.Code, 255);
    }
    EXPECT_EQ(Row(1), "abc^C");
    // Proves that the write looked at the flag itself, without help from the keyboard.
    EXPECT_EQ(Local.Polls, 0);
}

TEST_F(ConsoleTest, DisplayStatusShowsRetraceAtTheLineRate) {
    // From a fresh clock, and from a monotonic clock of a host that has run for 500 days.
    for (const auto start : {std::chrono::hours(0), std::chrono::hours(24 * 500)}) {
        SetUp();
        Clock.Advance(start);
        // Sampled every 3 us for 0.75 s: every retrace (about 4 us of each 31.8 us line) is seen.
        int retraces = 0;
        std::uint8_t last = DisplayStatus();
        for (int i = 0; i < 250000; ++i) {
            Clock.Advance(std::chrono::microseconds(3));
            const std::uint8_t now = DisplayStatus();
            // Counts only changes from 0 to 1, because one retrace can cover two samples.
            retraces += (now == 1 && last == 0) ? 1 : 0;
            last = now;
        }
        // 0.75 s divided by 31.8 us is about 23585 lines; the bounds leave roughly 600 either way.
        EXPECT_GT(retraces, 23000) << start.count() << " h";
        EXPECT_LT(retraces, 24200) << start.count() << " h";
    }
}

} // namespace
