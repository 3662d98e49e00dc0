/*
 * Feeds scheduled caller bytes to the lightbar's key reader and checks the decoded key, the
 * selection and the bytes left over, then checks the parked cursor, the item colours, the banner
 * and the text scrambling. The fixture first puts the shared session, colour and renderer state in
 * a known condition, since the tests work on the same globals as the door. Input has to be
 * scheduled on the link, by poll number or by clock time, before ReadLightbarKey is called. Output
 * is judged from two sides: the cells of the local screen and the bytes sent to the caller.
 */
#include "app/Lightbar.h"

#include "app/Settings.h"
#include "base/ScanCodes.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Output.h"
#include "door/Session.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using app::Lightbar;

// Columns count from 1 here but the cells of a row from 0, hence the subtraction. The two hex
// digits are background, then foreground: 14 on 1 reads "1E".
std::string AttributeAt(int column, int row) {
    return support::Hex(
        console::Screen.Image.Row(row)[static_cast<std::size_t>(column - 1)].Attribute);
}
using door::Session;

// The two colour pairs differ in both parts, so an attribute tells which pair was used: 14 on 1
// gives "1E" for the lightbar, 11 on 0 gives "0B" for a normal item.
class LightbarTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        console::InitRenderer();
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
        Session.ScreenLength = 24;
        app::Control.LightbarForeground = 14;
        app::Control.LightbarBackground = 1;
        app::Control.NormalForeground = 11;
        app::Control.NormalBackground = 0;
    }
    // What the caller has by the next wait.
    std::string Received() {
        // A cursor move can still be pending and bytes can still be queued, so both are pushed out
        // before Sent is read. Sent is then emptied, which makes each call return just what came
        // since the one before.
        door::SendPendingMove();
        Link.Flush();
        std::string bytes(Link.Sent.begin(), Link.Sent.end());
        Link.Sent.clear();
        return bytes;
    }
};

struct KeyCase {
    const char* Name;
    std::vector<doubles::IncomingBytes> Arrivals; // at link polls, counted from 1, or at times
    // 255 means no key came; 1, 2, 3 and 4 are up, down, left and right. Other keys keep their own
    // byte or scan code.
    std::uint8_t LastKey;
    int SelectionChange; // from 5
    std::string LeftUnread;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << c.Name;
}

// LightbarTest already brings the test base class, so the parameter is added through
// WithParamInterface, which has no second copy of that base.
class ReadLightbarKeyCases : public LightbarTest, public ::testing::WithParamInterface<KeyCase> {};

// The wait for the rest of a sequence lasts as long as its polls took at two delay units each
// (the retrace wait between them and the poll's own): 210 ms after ESC or "[", 420 ms after NUL.
TEST_P(ReadLightbarKeyCases, DecodeTheKeyAndMoveTheSelection) {
    const KeyCase& c = GetParam();
    Clock.InputEvery = std::chrono::microseconds(0);
    Clock.NextInput = [this] { return Link.NextArrival(); };
    for (const auto& a : c.Arrivals) {
        // A time above zero marks an arrival made by At, whose poll number is 0 and must not be
        // used. The rest are due at a poll.
        if (a.AtTime.count() > 0) {
            Link.DeliverAt(a.AtTime, a.Bytes);
        } else {
            Link.Deliver(a.AtPoll, a.Bytes);
        }
    }
    Lightbar.Selection = 5;
    // 9 is a marker unlike the starting selection: it must survive a key that moves nothing, while
    // a move replaces it with the old selection, 5.
    Lightbar.PreviousSelection = 9;
    app::ReadLightbarKey();
    EXPECT_EQ(Lightbar.LastKey, c.LastKey);
    EXPECT_EQ(static_cast<int>(Lightbar.Selection), 5 + c.SelectionChange);
    EXPECT_EQ(Lightbar.PreviousSelection, c.SelectionChange != 0 ? 5 : 9);
    std::string unread;
    Clock.Advance(std::chrono::seconds(1)); // what came too late is there for the next read
    while (Link.Status().DataWaiting) {
        unread.push_back(static_cast<char>(Link.Receive()));
    }
    EXPECT_EQ(unread, c.LeftUnread);
}

// A literal passed here ends at its first NUL, so the cases with a NUL in them list their bytes as
// numbers instead.
std::vector<std::uint8_t> B(std::string s) {
    return {s.begin(), s.end()};
}

doubles::IncomingBytes At(int ms, std::vector<std::uint8_t> bytes) {
    return {0, std::move(bytes), std::chrono::milliseconds(ms)};
}

// The timed cases stand 5 ms to either side of the limit: 205 and 215 around 210, 415 and 425
// around 420. A follower that comes too late stays unread, so 80 is left as "P". For ESC x y the x
// is used up with the ESC and just "y" remains, whereas after ESC [ the odd letter Z is itself the
// key.
INSTANTIATE_TEST_SUITE_P(
    Lightbar, ReadLightbarKeyCases,
    ::testing::Values(
        KeyCase{"NoKey", {}, 255, 0, ""}, KeyCase{"AnsiUp", {{1, B("\x1b[A")}}, 1, -1, ""},
        KeyCase{"AnsiDown", {{1, B("\x1b[B")}}, 2, 1, ""},
        KeyCase{"AnsiRight", {{1, B("\x1b[C")}}, 4, 0, ""},
        KeyCase{"AnsiLeft", {{1, B("\x1b[D")}}, 3, 0, ""},
        KeyCase{"DigitEightIsUp", {{1, B("8")}}, 1, -1, ""},
        KeyCase{"DigitTwoIsDown", {{1, B("2")}}, 2, 1, ""},
        KeyCase{"DigitFourIsLeft", {{1, B("4")}}, 3, 0, ""},
        KeyCase{"DigitSixIsRight", {{1, B("6")}}, 4, 0, ""},
        KeyCase{"Enter", {{1, B("\r")}}, 13, 0, ""},
        KeyCase{"OtherKeyAsItself", {{1, B("x")}}, 'x', 0, ""},
        KeyCase{"EscapeAlone", {{1, B("\x1b")}}, 27, 0, ""},
        KeyCase{"EscapeThenOtherLosesIt", {{1, B("\x1bxy")}}, 27, 0, "y"},
        KeyCase{"BracketThenOtherGivesIt", {{1, B("\x1b[Z")}}, 'Z', 0, ""},
        KeyCase{"BracketAlone", {{1, B("\x1b[")}}, '[', 0, ""},
        KeyCase{"FollowerInTime", {{1, B("\x1b")}, At(205, B("[A"))}, 1, -1, ""},
        KeyCase{"FollowerTooLateUnread", {{1, B("\x1b")}, At(215, B("[A"))}, 27, 0, "[A"},
        KeyCase{"SecondFollowerInTime", {{1, B("\x1b[")}, At(205, B("B"))}, 2, 1, ""},
        KeyCase{"SecondFollowerTooLate", {{1, B("\x1b[")}, At(215, B("B"))}, '[', 0, "B"},
        KeyCase{"NulUp", {{1, {0, 72}}}, 1, -1, ""}, KeyCase{"NulDown", {{1, {0, 80}}}, 2, 1, ""},
        KeyCase{"NulLeft", {{1, {0, 75}}}, 3, 0, ""}, KeyCase{"NulRight", {{1, {0, 77}}}, 4, 0, ""},
        KeyCase{"NulOtherScan", {{1, {0, 59}}}, 59, 0, ""},
        KeyCase{"NulFollowerInTime", {{1, {0}}, At(415, {80})}, 2, 1, ""},
        KeyCase{"NulFollowerTooLateUnread", {{1, {0}}, At(425, {80})}, 0, 0, "P"},
        KeyCase{"NulAlone", {{1, {0}}}, 0, 0, ""},
        KeyCase{"BracketThenNulReadsAScanCode", {{1, {27, '[', 0, 80}}}, 2, 1, ""}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(LightbarTest, AKeysBytesAlreadyReceivedAreDecodedWithoutAWaitAndAWaitIsOneSleep) {
    Clock.InputEvery = std::chrono::microseconds(0);
    Link.Deliver(1, B("\x1b[B"));
    app::ReadLightbarKey(door::Forever);
    EXPECT_EQ(Lightbar.LastKey, app::KeyDown);
    // With the three bytes of the down key already there, the reader must not touch the clock,
    // even though Forever would let it wait.
    EXPECT_EQ(Clock.Waits + Clock.Sleeps, 0);
    EXPECT_EQ(Clock.Now().count(), 0);

    // Polls counts on from the earlier read, so the next byte is due one poll after the present
    // count.
    Link.Deliver(Link.Polls + 1, B("\x1b"));
    app::ReadLightbarKey();
    EXPECT_EQ(Lightbar.LastKey, 27);
    EXPECT_EQ(Clock.Waits, 1);
    // The clock started at 0, so a lone ESC costs exactly its 210 ms, and it does so in one wait.
    // The lone NUL below adds 420 and one more wait.
    EXPECT_EQ(Clock.Now(), std::chrono::milliseconds(210));
    Link.Deliver(Link.Polls + 1, {0});
    app::ReadLightbarKey();
    EXPECT_EQ(Clock.Waits, 2);
    EXPECT_EQ(Clock.Now(), std::chrono::milliseconds(210 + 420));
}

// A sysop's hot-key while a caller's sequence waits for its rest is no part of it: the
// caller's NUL still takes the scan code after it, and ESC [ still takes its letter.
TEST_F(LightbarTest, AHotKeyInsideACallersSequenceIsNoPartOfIt) {
    Clock.InputEvery = std::chrono::microseconds(0);
    Clock.NextInput = [this] { return Link.NextArrival(); };
    for (const auto& [first, rest] :
         {std::pair{std::vector<std::uint8_t>{0}, B("H")}, std::pair{B("\x1b"), B("[A")}}) {
        SCOPED_TRACE(first[0]);
        // PgUp is an extended key and leaves a 0 of its own in the midst of the caller's sequence.
        // The rest of that sequence follows after 100 ms, inside both the 210 ms and the 420 ms
        // limit, so both rounds must end as up.
        Local = doubles::ScriptedKeyboard({doubles::ExtendedKey(base::ScanPgUp, Local.Polls + 1)});
        Link.Deliver(Link.Polls + 1, first);
        Link.DeliverAt(Clock.Now() + std::chrono::milliseconds(100), rest);
        Lightbar.Selection = 5;
        app::ReadLightbarKey();
        EXPECT_EQ(Lightbar.LastKey, app::KeyUp);
        EXPECT_EQ(Lightbar.Selection, 4);
        EXPECT_TRUE(Link.Drained());
    }
}

// Three limits meet here: the caller's screen length, row 23 on the 25-row screen and row 48 on
// the tall one. Lengths 24, 20 and 60 therefore give rows 23, 20 and 48.
TEST_F(LightbarTest, TheCursorIsParkedOnABottomRowOnlyWhenItIsNotThere) {
    app::ReadLightbarKey();
    EXPECT_EQ(Received(), "\x1b[23;1H"); // at most row 23 on a 25-row screen
    app::ReadLightbarKey();
    EXPECT_EQ(Received(), "") << "parked already";
    Session.ScreenLength = 20;
    app::ReadLightbarKey();
    EXPECT_EQ(Received(), "\x1b[20;1H");
    console::SetTextMode(console::ColourText80 + console::Font8x8);
    Session.ScreenLength = 60;
    app::ReadLightbarKey();
    EXPECT_EQ(Received(), "\x1b[48;1H"); // at most row 48 on a tall screen
}

TEST_F(LightbarTest, MenuItemsTakeTheirForegroundFromTheBackgroundLastSet) {
    door::SetBackground(1);
    app::DrawMenuItem("Hot");
    door::SetBackground(0);
    app::DrawMenuItem("Cold");
    EXPECT_EQ(support::ScreenRow(1), "HotCold");
    EXPECT_EQ(AttributeAt(1, 1), "1E");
    // "Hot" fills columns 1 to 3, so column 4 is the first cell of "Cold", and "Same" later starts
    // at column 8.
    EXPECT_EQ(AttributeAt(4, 1), "0B");
    // With equal backgrounds every item is drawn in the lightbar foreground.
    app::Control.NormalBackground = 1;
    door::SetBackground(1);
    app::DrawMenuItem("Same");
    EXPECT_EQ(AttributeAt(8, 1), "1E");
}

TEST_F(LightbarTest, TheBannerSitsOnRow23InBlueOnBlack) {
    // The tall mode shows that the banner keeps to row 23 rather than following the bottom of the
    // screen.
    console::SetTextMode(console::ColourText80 + console::Font8x8);
    app::DrawBanner();
    EXPECT_EQ(support::ScreenRow(23).substr(0, 14), "TREVOLAN V1.2\xE1");
    // Offset 59 is column 60. The 20 characters of the farewell end in column 79, one short of the
    // row's end.
    EXPECT_EQ(support::ScreenRow(23).substr(59), "See you soon, caller");
    EXPECT_EQ(AttributeAt(1, 23), "01");
    EXPECT_EQ(AttributeAt(60, 23), "01");
    const std::string sent = Received();
    EXPECT_NE(sent.find("\x1b[23;1HTREVOLAN V1.2\xE1"), std::string::npos);
    EXPECT_NE(sent.find("\x1b[23;60HSee you soon, caller"), std::string::npos);
}

TEST_F(LightbarTest, UnscramblingUndoesItselfAndChangesEveryByte) {
    const std::string plain = "TREVOLAN";
    const std::string stored = app::UnscrambleText(plain);
    // An assertion that stops the test, because the loop indexes both strings by the length of the
    // plain one.
    ASSERT_EQ(stored.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_NE(stored[i], plain[i]);
    }
    EXPECT_EQ(app::UnscrambleText(stored), plain);
}

} // namespace
