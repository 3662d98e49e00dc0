#include "platform/MonitorProtocol.h"

#include "tests/doubles/RecordingKeys.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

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

TEST_F(MonitorFrameTest, LaterFramesSendOnlyDirtyRowsAndTheCursor) {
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
    EXPECT_EQ(bytes, "\x1b[1;3H");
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
