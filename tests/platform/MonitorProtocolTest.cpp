#include "platform/MonitorProtocol.h"

#include "console/Console.h"
#include "tests/doubles/RecordingKeys.h"
#include "tests/support/Fixture.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

void Put(base::ScreenImage& screen, int column, int row, std::string_view text,
         std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        screen.Row(row)[static_cast<std::size_t>(column - 1) + i] =
            base::Cell{static_cast<std::uint8_t>(text[i]), attribute};
    }
    screen.MarkDirty(row);
}

class MonitorFrameTest : public testing::Test {
protected:
    void SetUp() override {
        for (auto& line : screen.Lines) {
            line.fill(base::Cell{' ', 7});
        }
    }
    // Sends what changed to the emulated terminal, as the monitor socket does at each Present.
    void Present() {
        std::string bytes;
        platform::AppendFrame(bytes, screen, state);
        screen.Dirty.fill(false);
        terminal.Feed(bytes);
        sent += bytes;
    }

    base::ScreenImage screen;
    platform::FrameState state;
    support::VirtualTerminal terminal;
    std::string sent;
};

TEST_F(MonitorFrameTest, FirstFrameReproducesTheScreenWithGlyphsAndColours) {
    Put(screen, 1, 1, "Hello", 0x1E);
    Put(screen, 1, 2, "\xdb\xb0\xb1\xb2\xc9\xcd\xbb", 0x07);
    Put(screen, 78, 25, "end", 0xCF); // the bottom-right cell must not scroll the terminal
    Put(screen, 10, 3, "\x01\x1b[2J\x07\x0d", 0x0A);
    screen.CursorColumn = 12;
    screen.CursorRow = 7;
    screen.Dirty.fill(false); // the first frame draws everything regardless
    Present();
    EXPECT_EQ(terminal.Row(1), "Hello");
    EXPECT_EQ(terminal.AttributeAt(1, 1), "1E");
    EXPECT_EQ(terminal.AttributeAt(6, 1), "07");
    EXPECT_EQ(terminal.Row(2), "█░▒▓╔═╗");
    EXPECT_EQ(terminal.Row(25), std::string(77, ' ') + "end");
    EXPECT_EQ(terminal.AttributeAt(80, 25), "CF");
    // Control bytes in cells are glyphs, never controls: the screen is not cleared by them.
    EXPECT_EQ(terminal.Row(3), "         ☺←[2J•♪");
    EXPECT_EQ(terminal.Row(1), "Hello");
    EXPECT_EQ(terminal.CursorColumn(), 12);
    EXPECT_EQ(terminal.CursorRow(), 7);
    for (const char c : sent) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20 || b == 0x1b) << "control byte " << int(b) << " in the stream";
    }
}

// Whatever a caller or a screen file put into the cells, the stream holds only the frame's own
// sequences and printable UTF-8: no C0 or C1 control, no DEL.
TEST_F(MonitorFrameTest, EveryByteOfTheCodePageIsSentAsAGlyph) {
    for (int b = 0; b < 256; ++b) {
        screen.Row(1 + b / 80)[static_cast<std::size_t>(b % 80)] =
            base::Cell{static_cast<std::uint8_t>(b), 0x07};
    }
    Present();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto b = static_cast<unsigned char>(sent[i]);
        if (b == 0x1b) {
            EXPECT_EQ(sent[i + 1], '[') << "a sequence of the frame's own at " << i;
        } else {
            EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "control byte " << int(b) << " at " << i;
        }
        const bool c1 = b == 0xc2 && static_cast<unsigned char>(sent[i + 1]) < 0xa0;
        EXPECT_FALSE(c1) << "C1 control at " << i;
    }
    EXPECT_EQ(terminal.Row(1).rfind(" ☺☻♥♦♣♠•◘○◙", 0), 0U) << terminal.Row(1);
    const std::string last = terminal.Row(4);
    EXPECT_EQ(last.substr(last.size() - 5), "■\u00a0") << "255 is a no-break space";
}

TEST_F(MonitorFrameTest, LaterFramesSendOnlyTheChangedCellsAndTheCursor) {
    Put(screen, 1, 1, "first", 0x07);
    Present();
    Put(screen, 1, 5, "fifth", 0x4F);
    Present();
    EXPECT_EQ(terminal.Row(5), "fifth");
    EXPECT_EQ(terminal.AttributeAt(1, 5), "4F");
    EXPECT_EQ(terminal.Row(1), "first");

    std::string bytes;
    platform::AppendFrame(bytes, screen, state);
    EXPECT_EQ(bytes, "") << "nothing changed, nothing sent";
    screen.CursorColumn = 3;
    platform::AppendFrame(bytes, screen, state);
    EXPECT_EQ(bytes, "\x1b[2C") << "the cursor moved along its row";

    Put(screen, 3, 5, "X", 0x4F); // "fiXth": one cell, in the colour already in force
    bytes.clear();
    platform::AppendFrame(bytes, screen, state);
    EXPECT_EQ(bytes, "\x1b[5;3HX\x1b[1;3H");
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.Row(5), "fiXth");
}

TEST_F(MonitorFrameTest, ScrolledRowMapAndModeChangeRepaint) {
    Put(screen, 1, 1, "top", 0x07);
    Put(screen, 1, 2, "second", 0x07);
    Present();
    std::rotate(screen.RowMap.begin(), screen.RowMap.begin() + 1, screen.RowMap.begin() + 25);
    for (int r = 1; r <= 25; ++r) {
        screen.MarkDirty(r);
    }
    Present();
    EXPECT_EQ(terminal.Row(1), "second");

    support::VirtualTerminal tall(50, 80);
    screen.Rows = 50;
    Put(screen, 1, 50, "row fifty", 0x0E);
    std::string bytes;
    platform::AppendFrame(bytes, screen, state);
    EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos) << "a new size repaints";
    tall.Feed(bytes);
    EXPECT_EQ(tall.Row(50), "row fifty");
    EXPECT_EQ(tall.Row(1), "second");
}

// Lines of text in changing colours, each begun with CR LF, so that the cursor's row scrolls;
// every other one scrolls in grey, the others in the text's colour.
void WriteLines(int from, int count) {
    for (int i = from; i < from + count; ++i) {
        if (i % 2 == 0) {
            console::SetTextColour(7);
        }
        console::WriteText("\r\n");
        console::SetTextColour(static_cast<std::uint8_t>(9 + i % 7));
        console::WriteText("line " + std::to_string(i) + " \xdb\xb2\xb1\xb0 of the text");
    }
}

// The door's console drives the frames, as it does on a running door: what the monitor's terminal
// shows must be the local screen cell for cell after every frame, and a scroll of the console must
// reach the terminal as a scroll, not as every row again.
class MonitorFollowsConsoleTest : public support::DoorTest {
protected:
    // One frame: sent to the terminal, compared with the console's screen; its length.
    std::size_t Frame() {
        std::string bytes;
        platform::AppendFrame(bytes, console::Screen.Image, state);
        terminal.Feed(bytes);
        sent += bytes;
        ExpectSameScreen();
        return bytes.size();
    }
    void ExpectSameScreen() {
        const base::ScreenImage& image = console::Screen.Image;
        for (int r = 1; r <= image.Rows; ++r) {
            ASSERT_EQ(terminal.Row(r), platform::ScreenRowText(image, r)) << "row " << r;
            for (int c = 1; c <= image.Columns; ++c) {
                const base::Cell cell = image.Row(r)[static_cast<std::size_t>(c - 1)];
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", cell.Attribute);
                std::string got = terminal.AttributeAt(c, r);
                if (cell.Char == ' ') { // a blank shows only its background
                    got = got.substr(0, 1);
                    hex[1] = 0;
                }
                ASSERT_EQ(got, hex) << "column " << c << " row " << r;
            }
        }
        ASSERT_EQ(terminal.CursorColumn(), image.CursorColumn);
        ASSERT_EQ(terminal.CursorRow(), image.CursorRow);
    }

    platform::FrameState state;
    support::VirtualTerminal terminal;
    std::string sent;
};

struct ScrollCase {
    const char* Name;
    std::function<void()> Setup;           // before the first frame
    std::function<void(int frame)> Change; // before each later frame
    const char* Scroll;                    // what each later frame must hold
    std::size_t MaxFrameBytes;             // and at most this long (a repaint is 2000 or more)
};

const ScrollCase ScrollCases[] = {
    {"OneLineAFrameInTheWholeScreen", [] {}, [](int f) { WriteLines(f, 1); },
     "\x1b[1;25r\x1b[S\x1b[r", 150},
    {"TenLinesInOneFrame", [] {}, [](int f) { WriteLines(10 * f, 10); }, "\x1b[1;25r\x1b[10S\x1b[r",
     1000},
    {"AWindowAboveAStatusLine",
     [] {
         console::SetTextBackground(1);
         console::GoToXY(1, 25);
         console::WriteRun(std::string(79, '='));
         console::SetWindow(1, 1, 80, 24);
         console::SetTextBackground(0);
         console::GoToXY(1, 24);
     },
     [](int f) { WriteLines(f, 1); }, "\x1b[1;24r\x1b[S\x1b[r", 150},
    {"InsertedLinesPushTheWindowDown",
     [] {
         console::SetWindow(1, 5, 80, 20);
         WriteLines(0, 16);
     },
     [](int f) {
         console::GoToXY(1, 1);
         console::InsertLine();
         console::WriteText("inserted " + std::to_string(f));
     },
     "\x1b[5;20r\x1b[T\x1b[r", 130},
    {"AHalfWidthWindowHasNoScrollOfItsOwn",
     [] {
         console::SetWindow(41, 1, 80, 25);
         console::GoToXY(1, 25);
     },
     [](int f) { WriteLines(f, 1); }, "", 1600},
};

class MonitorScrollTest : public MonitorFollowsConsoleTest,
                          public testing::WithParamInterface<ScrollCase> {};

TEST_P(MonitorScrollTest, TheTerminalShowsTheConsoleAfterEveryFrame) {
    const ScrollCase& c = GetParam();
    WriteLines(100, 30); // a screen full of text to scroll away
    c.Setup();
    Frame();
    for (int f = 1; f <= 40; ++f) {
        c.Change(f);
        const std::size_t before = sent.size();
        const std::size_t length = Frame();
        if (HasFatalFailure()) {
            FAIL() << "after frame " << f;
        }
        EXPECT_NE(sent.find(c.Scroll, before), std::string::npos) << "frame " << f;
        EXPECT_LE(length, c.MaxFrameBytes) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Scrolls, MonitorScrollTest, testing::ValuesIn(ScrollCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(MonitorFollowsConsoleTest, ScreenMemoryAndModeChangesAreDrawnAsTheyAre) {
    WriteLines(0, 40);
    Frame();
    std::vector<std::uint8_t> saved(80 * 25 * 2);
    console::ReadScreenMemory(saved);
    console::ClearWindow();
    Frame();
    console::WriteScreenMemory(saved); // as the chat gives back the screen it saved
    Frame();
    console::SetTextMode(console::ColourText80 | console::Font8x8);
    support::VirtualTerminal tall(50, 80);
    std::string bytes;
    platform::AppendFrame(bytes, console::Screen.Image, state);
    tall.Feed(bytes);
    WriteLines(0, 60);
    bytes.clear();
    platform::AppendFrame(bytes, console::Screen.Image, state);
    tall.Feed(bytes);
    for (int r = 1; r <= 50; ++r) {
        ASSERT_EQ(tall.Row(r), platform::ScreenRowText(console::Screen.Image, r)) << r;
    }
}

TEST(MonitorScreenLines, RowsDownToTheLastWithTextInColour) {
    base::ScreenImage screen;
    for (auto& line : screen.Lines) {
        line.fill(base::Cell{' ', 7});
    }
    Put(screen, 1, 1, "! EXITINFO.BBS NOT FOUND", 0x0C);
    Put(screen, 1, 3, "Errorlevel 1", 0x0C);
    std::string out;
    platform::AppendScreenLines(out, screen);
    support::VirtualTerminal terminal;
    terminal.Feed(out);
    EXPECT_EQ(terminal.Row(1), "! EXITINFO.BBS NOT FOUND");
    EXPECT_EQ(terminal.AttributeAt(1, 1), "0C");
    EXPECT_EQ(terminal.Row(3), "Errorlevel 1");
    EXPECT_EQ(terminal.CursorRow(), 4);
    EXPECT_EQ(platform::ScreenRowText(screen, 3), "Errorlevel 1");
}

TEST(MonitorKeys, WireFormBothWays) {
    platform::MonitorKeyEncoder encoder;
    encoder.PushKey('a');
    encoder.PushExtended(45);
    encoder.PushCtrlBreak();
    encoder.PushKey(255);
    EXPECT_EQ(encoder.Bytes, std::string("a\0\x2d\0\0\xff", 6));
    EXPECT_FALSE(encoder.Detach);

    platform::MonitorKeyState state;
    doubles::RecordingKeys keys;
    const std::vector<std::uint8_t> bytes(encoder.Bytes.begin(), encoder.Bytes.end());
    // Split inside the extended pair: the state carries the 0 over.
    platform::DecodeMonitorKeys(state, std::span(bytes).first(2), keys);
    platform::DecodeMonitorKeys(state, std::span(bytes).subspan(2), keys);
    EXPECT_EQ(keys.Text, "97 0 45 break 255 ");

    encoder.PushKey(platform::MonitorKeyEncoder::DetachKey);
    encoder.PushKey('z');
    EXPECT_TRUE(encoder.Detach);
    EXPECT_EQ(encoder.Bytes.size(), 6U) << "nothing after the detach key is sent";
}

} // namespace
