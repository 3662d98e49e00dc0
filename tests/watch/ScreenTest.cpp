// The screen the watch tool keeps of a node: drawn from the monitor stream, given whole to a
// browser that comes late, and read for the caller and the time left.
#include "tools/watch/Screen.h"

#include "base/ScreenImage.h"
#include "platform/MonitorProtocol.h"
#include "tests/support/VirtualTerminal.h"
#include "tools/watch/Options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Every glyph of the code page in every colour, blink and bright included, somewhere.
base::ScreenImage Sample(int rows, int salt) {
    base::ScreenImage image;
    image.Rows = rows;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            // The codes run on from cell to cell, and 25 rows are 2000 cells, so the 256 codes
            // come round more than seven times. Row 1, column 1 with salt 0 gives n = 81, the
            // glyph Q, in attribute (567 + 1) % 256 = 56, which is 0x38. Another salt gives
            // another picture of the same size.
            const int n = (r * 80 + c + salt) % 256;
            image.Row(r)[static_cast<std::size_t>(c - 1)] =
                base::Cell{static_cast<std::uint8_t>(n == 0 ? ' ' : n),
                           static_cast<std::uint8_t>((n * 7 + r + salt) % 256)};
        }
    }
    // Away from the last cell, so that a drawing which leaves the cursor where its text ended does
    // not pass.
    image.CursorColumn = 17;
    image.CursorRow = rows - 3;
    return image;
}

// Two upper-case digits with the leading zero, "0C" for 12, as the virtual terminal writes an
// attribute; the third char is for the ending zero.
std::string Hex(std::uint8_t a) {
    std::array<char, 3> s{};
    std::snprintf(s.data(), s.size(), "%02X", a);
    return s.data();
}

// What a terminal that was given bytes shows, against the image.
void ExpectShows(const std::string& bytes, const base::ScreenImage& image) {
    support::VirtualTerminal vt(image.Rows, 80);
    // What a browser showed before: text, colours and a cursor elsewhere. The bytes under test
    // must get rid of it without help.
    vt.Feed("\x1b[31;44mstale text\x1b[5;5H garbage");
    vt.Feed(bytes);
    for (int r = 1; r <= image.Rows; ++r) {
        ASSERT_EQ(vt.Row(r), platform::ScreenRowText(image, r)) << "row " << r;
        for (int c = 1; c <= 80; ++c) {
            const base::Cell cell = image.Row(r)[static_cast<std::size_t>(c - 1)];
            // A blank shows its background alone: an erase may leave another foreground.
            const std::string shown = vt.AttributeAt(c, r);
            if (cell.Char == ' ') {
                // Bits 4 to 6 are the background: "1E" gives 1. Blink, bit 7, is masked off with
                // the rest, since it does not show on a blank.
                ASSERT_EQ((std::stoi(shown, nullptr, 16) >> 4) & 7, (cell.Attribute >> 4) & 7)
                    << "row " << r << " column " << c;
            } else {
                ASSERT_EQ(shown, Hex(cell.Attribute)) << "row " << r << " column " << c;
            }
        }
    }
    EXPECT_EQ(vt.CursorColumn(), image.CursorColumn);
    EXPECT_EQ(vt.CursorRow(), image.CursorRow);
}

class EveryTextMode : public testing::TestWithParam<int> {};

TEST_P(EveryTextMode, ALateBrowserGetsTheWholeScreenAndTheStreamGoesOnFromIt) {
    const int rows = GetParam();
    base::ScreenImage image = Sample(rows, 0);
    // The door's side of the stream: what has been sent so far, in which colours. The same state
    // goes through each frame below, because a later frame is written as a change from it.
    platform::FrameState door;
    std::string stream;
    platform::AppendFrame(stream, image, door);
    tools::WatchScreen screen;
    // In two pieces, cut inside a sequence.
    screen.Feed(std::string_view(stream).substr(0, 5));
    screen.Feed(std::string_view(stream).substr(5));
    EXPECT_EQ(screen.Rows(), rows);
    ExpectShows(screen.Repaint(), image);

    // A frame draws only the rows that changed, and leaves out the colours already in force:
    // a browser repainted from the kept screen between two frames must be in those colours.
    const auto change = [&](int row, char glyph) {
        // With the other rows no longer marked, the next frame carries this one row. The lambda
        // changes image itself, so image stays the picture the browser should end up with.
        image.Dirty.fill(false);
        for (auto& cell : image.Row(row)) {
            cell = base::Cell{static_cast<std::uint8_t>(glyph), 0x1E};
        }
        image.MarkDirty(row);
        image.CursorColumn = 2;
        image.CursorRow = row;
        std::string frame;
        platform::AppendFrame(frame, image, door);
        screen.Feed(frame);
        return frame;
    };
    // The bottom right cell must not be in 1E already: a repaint that ends there would leave the
    // right colours in force by luck, and the test would prove nothing.
    ASSERT_NE(image.Row(rows)[79].Attribute, 0x1E);
    change(3, 'x');
    // Taken between the two frames, as by a browser that comes at this moment; it has not seen the
    // sequence that set the colours for row 3.
    const std::string repaint = screen.Repaint();
    const std::string next = change(5, 'z');
    // 0;1;33;44 is bright yellow on blue, 1E. If the frame did set it again, the check below would
    // pass whatever colours the repaint left.
    ASSERT_EQ(next.find("\x1b[0;1;33;44m"), std::string::npos) << "the colours are in force";
    EXPECT_EQ(screen.Rows(), rows);
    ExpectShows(repaint + next, image);
    ExpectShows(screen.Repaint(), image);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryTextMode, testing::Values(25, 43, 50));

TEST(WatchScreen, FollowsTheDoorIntoASmallerTextMode) {
    tools::WatchScreen screen;
    platform::FrameState door;
    std::string stream;
    platform::AppendFrame(stream, Sample(50, 1), door);
    // Written with the same state as the 50 rows before it, so this is a change of text mode in a
    // running stream and not a fresh start.
    platform::AppendFrame(stream, Sample(25, 2), door);
    screen.Feed(stream);
    EXPECT_EQ(screen.Rows(), 25);
    // Taking the change clears it: the second call finds none.
    EXPECT_TRUE(screen.TakeStatusChange());
    EXPECT_FALSE(screen.TakeStatusChange());
}

TEST(WatchScreen, TellsTheTextModeFromWhereTheDoorDrawsAndPutsTheCursor) {
    struct Case {
        const char* Stream;
        int Rows;
    };
    // The rows are worked out from the stream, which does not name the mode. Row 40 does not fit
    // 25 rows, so the next size, 43, is taken; row 44 needs 50. Clearing the screen goes back to
    // 25 until something is drawn lower down, while a scroll leaves the size as it was.
    const Case cases[] = {
        {"", 25},
        {"\x1b[50;1Hx", 50},
        {"\x1b[40;1H", 43},                          // the cursor first, the text to follow
        {"\x1b[50;1Hx\x1b[H\x1b[2J\x1b[25;1Hx", 25}, // cleared, then drawn in 25 rows
        {"\x1b[50;1Hx\x1b[H\x1b[S", 50},             // a scroll of the whole screen
        {"\x1b[50;1Hx\x1b[1;48r\x1b[3S\x1b[r", 50},  // a scroll of a region
        {"\x1b[44;1Hx\x1b[H\x1b[2J", 25},
    };
    for (const Case& c : cases) {
        // A new screen for each case, since the rows found in one would carry over into the next.
        tools::WatchScreen screen;
        screen.Feed(c.Stream);
        EXPECT_EQ(screen.Rows(), c.Rows) << c.Stream;
    }
}

TEST(WatchScreen, ReadsTheCallerAndTheTimeFromTheStatusLine) {
    // The status line is the last two rows of a 25-row screen: the caller on 24, security and time
    // on 25.
    base::ScreenImage image;
    const std::string first = "Joe Caller (JoeC) of Springfield at 38400 BPS";
    const std::string second = "Security: 20  Time: 45 mins            (ANSI)";
    for (std::size_t i = 0; i < first.size(); ++i) {
        image.Row(24)[i].Char = static_cast<std::uint8_t>(first[i]);
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        image.Row(25)[i].Char = static_cast<std::uint8_t>(second[i]);
    }
    platform::FrameState door;
    std::string stream;
    platform::AppendFrame(stream, image, door);
    tools::WatchScreen screen;
    screen.Feed(stream);
    EXPECT_TRUE(screen.TakeStatusChange());
    // The name ends before the handle in brackets, and the time is the number alone, without
    // "mins".
    EXPECT_EQ(screen.Status(), (tools::NodeStatus{"Joe Caller", "45"}));
}

// The two rows as text and what should be read from them: the caller, then the minutes, each an
// empty string when its row does not have the expected form.
struct StatusRows {
    const char* Name;
    const char* First;
    const char* Second;
    tools::NodeStatus Expected;
};

class StatusLines : public testing::TestWithParam<StatusRows> {};

TEST_P(StatusLines, GiveTheCallerAndTheMinutesOnlyInTheirOwnForm) {
    EXPECT_EQ(tools::ReadStatusLine(GetParam().First, GetParam().Second), GetParam().Expected);
}

// Each row is judged by itself: a notice over the first loses the caller but keeps the 12 minutes,
// and the security editor over the second loses the minutes but keeps Joe. "0" is a time that was
// read, unlike "". Ordinary menu text must give neither.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLines,
    testing::Values(
        StatusRows{"WithHandle",
                   "Joe Caller (JoeC) of Springfield at 2400 BPS",
                   "Security: 20  Time: 45 mins",
                   {"Joe Caller", "45"}},
        StatusRows{"NoHandleArq",
                   "Ann Smith of Isle of Man at 14400/ARQ BPS",
                   "Security: 100  Time: 999 mins     (IEMSI)(ANSI)",
                   {"Ann Smith", "999"}},
        StatusRows{"NoTimeLeft", "A B of C at 0 BPS", "Security: 5  Time: 0 mins", {"A B", "0"}},
        StatusRows{
            "ANoticeOverTheFirstRow", "Time changed", "Security: 5  Time: 12 mins", {"", "12"}},
        StatusRows{
            "TheSecurityEditor", "Joe of X at 2400 BPS", "Security: \xb0\xb0\xb0", {"Joe", ""}},
        StatusRows{"NoStatusLine", "", "", {"", ""}},
        StatusRows{"MenuText", "Thanks for calling Nightfall Harbour!", "Log off", {"", ""}}),
    [](const testing::TestParamInfo<StatusRows>& rows) { return std::string(rows.param.Name); });

TEST(WatchArguments, ListenOnAnAddressAndPortOrSayWhatIsWrong) {
    struct Case {
        const char* Listen;
        const char* Host;
        int Port;
        bool Ok;
    };
    // The host comes out without its brackets. An IPv6 address needs them, as in "::1:9000"
    // nothing tells the port from the address. Port 0 is allowed, 65536 is one too many, and
    // neither a letter after the number nor an empty host is let through.
    const Case cases[] = {
        {"--listen=127.0.0.1:8437", "127.0.0.1", 8437, true},
        {"--listen=0.0.0.0:80", "0.0.0.0", 80, true},
        {"--listen=[::1]:9000", "::1", 9000, true},
        {"--listen=localhost:0", "localhost", 0, true},
        {"--listen=::1:9000", "", 0, false},
        {"--listen=127.0.0.1", "", 0, false},
        {"--listen=127.0.0.1:65536", "", 0, false},
        {"--listen=127.0.0.1:80x", "", 0, false},
        {"--listen=:80", "", 0, false},
    };
    for (const Case& c : cases) {
        tools::WatchOptions options;
        // The sockets folder is given each time because it is required: an error can then come
        // from the address alone.
        const std::string error =
            tools::ParseWatchArguments({c.Listen, "--sockets=/run/bbs"}, options);
        EXPECT_EQ(error.empty(), c.Ok) << c.Listen << ": " << error;
        if (c.Ok) {
            EXPECT_EQ(options.Host, c.Host);
            EXPECT_EQ(options.Port, c.Port);
        }
    }
    // Untouched options, to see the defaults; then a line without the sockets folder, whose error
    // must name it, and one with an unknown option.
    tools::WatchOptions options;
    EXPECT_EQ(options.Host, "127.0.0.1");
    EXPECT_EQ(options.Port, 8437);
    EXPECT_NE(tools::ParseWatchArguments({}, options).find("--sockets"), std::string::npos);
    EXPECT_NE(tools::ParseWatchArguments({"--sockets=/x", "--bogus=1"}, options), "");
}

} // namespace
