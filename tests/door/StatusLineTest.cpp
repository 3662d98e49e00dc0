/*
 * These tests drive the status line, the sysop's field editor and the security prompt, and judge
 * them by the cells left in the screen image. Each test begins with the same caller in the session
 * record, so expected rows are written out as plain text without trailing blanks. Keys come either
 * from the console's queue, filled beforehand, or from a scripted keyboard that yields them later
 * or lets the sysop leave. Time is the fixture's clock, which moves only as the door waits, so
 * redraw intervals can be compared exactly.
 */
#include "door/StatusLine.h"

#include "console/Console.h"
#include "door/Input.h"
#include "door/Session.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::Set;
using door::Session;
using door::UserField::Handle;
using door::UserField::Location;
using door::UserField::Name;
using door::UserField::Security;
using support::Hex;
using support::ScreenRow;

class StatusLineTest : public support::DoorTest {
protected:
    // The expected rows depend on these values: level 100 and 60 minutes give the second row, and
    // Ansi gives its "(ANSI)" tag. The base set-up runs first so that it cannot overwrite them.
    void SetUp() override {
        DoorTest::SetUp();
        Set(Session.User, Name, "Joe Caller");
        Set(Session.User, Location, "Springfield");
        Set(Session.User, Security, 100);
        Session.TimeLeft = 60;
        Session.Baud = 38400;
        Session.Ansi = 1;
        Session.TextOnly = 0;
    }
    // Keys the sysop types, ahead of the edit.
    static void Type(const std::string& keys) {
        // The keys are queued before the edit starts, so a string has to end in \r for the edit to
        // finish on it.
        for (const char k : keys) {
            console::Keyboard().PushKey(static_cast<std::uint8_t>(k));
        }
    }
};

// Cases fill this by position, so the five flags must stay in the order error-free, IEMSI, ANSI,
// AVATAR, RIP.
struct StatusCase {
    std::string Name;
    std::string Handle;
    std::uint16_t Baud = 38400;
    bool ErrorFree = false;
    bool Iemsi = false, Ansi = false, Avatar = false, Rip = false;
    std::string Row1;
    std::string Row2;
};

class StatusLineTexts : public StatusLineTest, public testing::WithParamInterface<StatusCase> {};

// The five blanks at the end are padding up to the tags. "Security: 100" takes 13 columns and this
// 20, so the first tag begins in column 34.
const std::string Tail = "  Time: 60 mins     ";

// A tag that is off leaves its width blank instead of moving the others. With IEMSI (7 wide) and
// ANSI (6 wide) both off, 13 blanks come before "(AVT)", which therefore starts in column 47 as it
// does when every tag is on.
INSTANTIATE_TEST_SUITE_P(
    Callers, StatusLineTexts,
    testing::Values(StatusCase{"NoHandleAnsiOnly", "", 38400, false, false, true, false, false,
                               "Joe Caller of Springfield at 38400 BPS",
                               "Security: 100" + Tail + "       (ANSI)"},
                    StatusCase{"HandleAndErrorFree", "JC", 2400, true, false, false, false, false,
                               "Joe Caller (JC) of Springfield at 2400/ARQ BPS",
                               "Security: 100  Time: 60 mins"},
                    StatusCase{"NoHostDataShowsSpeedZero", "", 0, false, false, false, false, false,
                               "Joe Caller of Springfield at 0 BPS",
                               "Security: 100  Time: 60 mins"},
                    StatusCase{"EveryTag", "", 38400, false, true, true, true, true,
                               "Joe Caller of Springfield at 38400 BPS",
                               "Security: 100" + Tail + "(IEMSI)(ANSI)(AVT)(RIP)"},
                    StatusCase{"TagsKeepTheirColumns", "", 38400, false, false, false, true, true,
                               "Joe Caller of Springfield at 38400 BPS",
                               "Security: 100" + Tail + "             (AVT)(RIP)"},
                    StatusCase{"IemsiAlone", "", 9600, false, true, false, false, false,
                               "Joe Caller of Springfield at 9600 BPS",
                               "Security: 100" + Tail + "(IEMSI)"}),
    [](const auto& p) { return p.param.Name; });

// The cursor, window, colours and tick get values that drawing would disturb, so that the checks
// afterwards prove they were put back, or in the case of the tick, reset.
TEST_P(StatusLineTexts, BothRowsAndNothingElseChanges) {
    const StatusCase& c = GetParam();
    Set(Session.User, Handle, c.Handle);
    Session.Baud = c.Baud;
    Session.ErrorFree = c.ErrorFree ? 1 : 0;
    Session.Iemsi = c.Iemsi ? 1 : 0;
    Session.Ansi = c.Ansi ? 1 : 0;
    Session.Avatar = c.Avatar ? 1 : 0;
    Session.Rip = c.Rip ? 1 : 0;
    console::SetWindow(1, 1, 80, 23);
    console::GoToXY(7, 5);
    Session.Foreground = 14;
    Session.Background = 1;
    console::SetTextAttribute(0x1E);
    Session.StatusTick = 99;

    door::DrawStatusLine();

    EXPECT_EQ(ScreenRow(24), c.Row1);
    EXPECT_EQ(ScreenRow(25), c.Row2);
    // The first, middle and last columns show that the bar's colour spans the whole width, blanks
    // included. Rows are counted from 1 here but cells from 0.
    for (const int column : {1, 40, 80}) {
        EXPECT_EQ(Hex(console::Screen.Image.Row(24)[column - 1].Attribute), "70");
        EXPECT_EQ(Hex(console::Screen.Image.Row(25)[column - 1].Attribute), "70");
    }
    EXPECT_EQ(console::WhereX(), 7);
    EXPECT_EQ(console::WhereY(), 5);
    EXPECT_EQ(console::Screen.Win.Top, 1);
    EXPECT_EQ(console::Screen.Win.Bottom, 23);
    EXPECT_EQ(Hex(console::TextAttribute()), "1E");
    EXPECT_EQ(Session.Foreground, 14);
    EXPECT_EQ(Session.Background, 1);
    EXPECT_EQ(Session.StatusTick, 0);
    EXPECT_TRUE(Link.Sent.empty()) << "the caller never sees the status line";
}

// The whole first row would be 101 characters: 72 up to the end of the handle and 29 after it. Row
// 49 holds 80 of them, and the other 21 must not show in row 50, whose own text is longer than
// that.
TEST_F(StatusLineTest, FiftyRowsPutItOnTheLastTwoAndALongFirstRowIsOverwritten) {
    console::SetTextMode(console::ColourText80 + console::Font8x8);
    Set(Session.User, Name, std::string(35, 'N'));
    Set(Session.User, Handle, std::string(35, 'H'));
    door::DrawStatusLine();
    EXPECT_EQ(ScreenRow(49), std::string(35, 'N') + " (" + std::string(35, 'H') + ") of Spr");
    EXPECT_EQ(ScreenRow(50), "Security: 100" + Tail + "       (ANSI)");
    EXPECT_EQ(console::Screen.Win.Bottom, 48);
    EXPECT_EQ(ScreenRow(48), "");
}

// The line is drawn a delay unit after it is switched on, as the first poll after it drew it,
// and then every 181 delay units of waiting, however often the door polls in between.
TEST_F(StatusLineTest, TheLineIsDrawnAUnitAfterSwitchingOnAndEvery181Units) {
    const auto unit = platform::Host.Options.DelayUnit;
    Clock.InputEvery = std::chrono::microseconds(0);
    door::EnableStatusLine();
    // No time has passed since switching on, so this poll must draw nothing.
    EXPECT_FALSE(door::KeyAvailable());
    EXPECT_EQ(ScreenRow(25), "");
    EXPECT_FALSE(door::AwaitKey(door::Forever));
    EXPECT_EQ(Clock.Now(), unit);
    EXPECT_FALSE(door::KeyAvailable());
    EXPECT_EQ(ScreenRow(25), "Security: 100" + Tail + "       (ANSI)");
    // The changed minute is a marker: the row goes on showing 60 until a redraw really happens.
    Session.TimeLeft = 59;
    const auto start = Clock.Now();
    // 200 polls are more than the 181 units of the interval, so counting polls instead of elapsed
    // time would redraw here and fail the next check.
    for (int poll = 1; poll <= 200; ++poll) {
        (void)door::KeyAvailable();
    }
    EXPECT_EQ(ScreenRow(25).substr(0, 24), "Security: 100  Time: 60 ") << "not yet";
    EXPECT_FALSE(door::AwaitKey(door::Forever));
    // Even an endless wait returns when a redraw is due. It slept the 181 units in one go, since
    // the count of waits is only 2 with the earlier one included.
    EXPECT_EQ(Clock.Now() - start, 181 * unit);
    EXPECT_EQ(Clock.Waits, 2);
    (void)door::KeyAvailable();
    EXPECT_EQ(ScreenRow(25).substr(0, 24), "Security: 100  Time: 59 ");
    EXPECT_EQ(Session.StatusTick, 0);
}

struct FieldCase {
    std::string Name;
    std::string Start;
    std::vector<std::uint8_t> Keys; // the sysop's, Enter appended
    std::string Text;               // what the field holds at the end
    std::string Shown;              // the field's cells after it
};

// Each case runs with a field five cells wide that accepts digits only.
class EditFieldKeys : public StatusLineTest, public testing::WithParamInterface<FieldCase> {};

// \xB0 fills the unused cells. In the backspace case "123" loses two characters, takes the 9 and
// becomes "19" with three fillers. The last case starts with seven characters: the first 8 is
// refused, but once the 7 is erased an 8 is accepted, so a start longer than the field sets the
// limit itself.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditFieldKeys,
    testing::Values(
        FieldCase{"TypesDigits", "", {'4', '2'}, "42", "42\xB0\xB0\xB0"},
        FieldCase{"IgnoresLettersAndOtherKeys", "1", {'a', ' ', 27, '2'}, "12", "12\xB0\xB0\xB0"},
        FieldCase{"IgnoresASixthDigit", "", {'1', '2', '3', '4', '5', '6'}, "12345", "12345"},
        FieldCase{"BackspaceErasesAndRefills", "123", {8, 8, '9'}, "19", "19\xB0\xB0\xB0"},
        FieldCase{"BackspaceOnEmptyDoesNothing", "", {8, 8, '7'}, "7", "7\xB0\xB0\xB0\xB0"},
        // Alt-B: 0 and scan code 48, which reads as the digit 0.
        FieldCase{"AnExtendedKeysSecondByteIsAKey", "", {0, 48}, "0", "0\xB0\xB0\xB0\xB0"},
        FieldCase{
            "ALongerStartIsKeptButNotExtended", "1234567", {'8', 8, '8'}, "1234568", "1234568"}),
    [](const auto& p) { return p.param.Name; });

TEST_P(EditFieldKeys, EndsOnEnter) {
    const FieldCase& c = GetParam();
    for (const std::uint8_t k : c.Keys) {
        console::Keyboard().PushKey(k);
    }
    console::Keyboard().PushKey(13);
    // A caller is on line with a byte waiting, so an edit that looked at the link would be noticed
    // in its poll count.
    Session.RemoteActive = 1;
    Link.Deliver(0, {'x'});
    console::GoToXY(11, 3);
    std::string text = c.Start;
    door::EditField(text, 5, base::KeySet{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(ScreenRow(3).substr(10), c.Shown);
    // The cursor ends just behind the text: "42" typed from column 11 leaves it in column 13.
    EXPECT_EQ(console::WhereX(), 11 + static_cast<int>(c.Text.size()));
    EXPECT_EQ(Link.Polls, 0) << "the caller's bytes wait, the carrier is not asked";
}

TEST_F(StatusLineTest, EditFieldWaitsWithoutSpinningForAKeyThatComesLater) {
    // Both keys arrive late, so the edit has to idle through many empty looks first.
    Local = doubles::ScriptedKeyboard({doubles::Key('5', 40), doubles::Key(13, 41)});
    std::string text;
    door::EditField(text, 3, base::KeySet{'5'});
    EXPECT_EQ(text, "5");
    // One delay unit a wait, and a wait for every look at the keyboard or two.
    EXPECT_GE(Clock.Waits, 15);
    EXPECT_LE(Clock.Waits, 40);
    // Time equals waits times one unit, so no wait was cut short or stretched.
    EXPECT_EQ(Clock.Now(), Clock.Waits * platform::Host.Options.DelayUnit);
}

// Enter never comes, so the 9 must be gone from both the string and the cells.
TEST_F(StatusLineTest, EditFieldEndsWithItsOldTextWhenTheSysopLeaves) {
    Local = doubles::ScriptedKeyboard({doubles::Key('9')});
    Local.SysopAtKeyboard = true;
    Local.SysopLeavesAtPoll = 5;
    console::GoToXY(11, 3);
    std::string text = "12";
    door::EditField(text, 5, base::KeySet{'9'});
    EXPECT_EQ(text, "12");
    EXPECT_EQ(ScreenRow(3).substr(10), "12\xB0\xB0\xB0");
}

TEST_F(StatusLineTest, EditSecurityStoresAValidLevelAndRedraws) {
    door::EnableStatusLine();
    // The field opens with the present level, so three backspaces must clear "100" before the new
    // digits; otherwise they would be appended to it.
    Type("\b\b\b250\r");
    door::EditSecurity();
    EXPECT_EQ(base::Get(Session.User, Security), 250);
    EXPECT_EQ(ScreenRow(25), "Security: 250" + Tail + "       (ANSI)");
    EXPECT_TRUE(console::Screen.Tones.empty());
}

TEST_F(StatusLineTest, EditSecurityBeepsOnEmptyAndTooLargeValuesAndKeepsTheText) {
    console::GoToXY(4, 6);
    Type("\b\b\b\r");   // empty: a beep
    // 65536 is one more than 16 bits can hold, yet its five digits fit the field, so only the
    // check on Enter can refuse it. Four backspaces then leave the "6".
    Type("65536\r");    // too large: a beep, and the text stays for editing
    Type("\b\b\b\b\r"); // "6"
    door::EditSecurity();
    EXPECT_EQ(base::Get(Session.User, Security), 6);
    int beeps = 0;
    // Only tones of 1000 Hz count as beeps; one is expected for each refused Enter.
    for (const auto& tone : console::Screen.Tones) {
        beeps += tone.Hz == 1000 ? 1 : 0;
    }
    EXPECT_EQ(beeps, 2);
    // The status line is off: the field stays in the bottom rows, nothing redraws them. The row
    // was laid out around the field, whose blanks overwrote none of its text.
    EXPECT_EQ(ScreenRow(25), "Security: 6\xB0\xB0\xB0\xB0" + Tail + "       (ANSI)");
    EXPECT_EQ(console::WhereX(), 4);
    EXPECT_EQ(console::WhereY(), 6);
    EXPECT_EQ(console::Screen.Win.Bottom, 23);
}

// An empty name means that there is no caller. Both queued keys, the 5 and the Enter, must remain
// for whoever reads next.
TEST_F(StatusLineTest, EditSecurityForNoCallerShowsNothing) {
    Set(Session.User, Name, "");
    Type("5\r");
    door::EditSecurity();
    EXPECT_EQ(ScreenRow(25), "");
    EXPECT_EQ(base::Get(Session.User, Security), 100);
    EXPECT_EQ(console::Screen.Keys.Count, 2) << "the keys were not read";
}

TEST_F(StatusLineTest, EditSecurityKeepsTheLevelWhenTheSysopLeavesMidRetry) {
    // The backspaces empty the field before the sysop goes, so the level that remains can only be
    // the stored one. The retry loop must also end by itself, as no further key will come.
    Local = doubles::ScriptedKeyboard(
        {doubles::Key(8), doubles::Key(8), doubles::Key(8), doubles::Key(13)});
    Local.SysopAtKeyboard = true;
    Local.SysopLeavesAtPoll = 20;
    door::EditSecurity(); // Enter on an empty field beeps, then nobody is left to type
    EXPECT_EQ(base::Get(Session.User, Security), 100);
}

TEST_F(StatusLineTest, ANoticeTakesTheFirstRowUntilTheNextRedraw) {
    door::EnableStatusLine();
    (void)door::KeyAvailable();
    console::GoToXY(3, 3);
    // The escape sequence would clear the screen if it were interpreted. It has to land in the
    // cells as ordinary characters.
    door::ShowStatusNotice("Shell not run: \x1b[2J no local terminal");
    EXPECT_EQ(ScreenRow(24), "Shell not run: \x1b[2J no local terminal");
    EXPECT_EQ(console::WhereX(), 3);
    // Zero is also what a redraw leaves behind, so the count towards the next one starts afresh
    // with the notice.
    EXPECT_EQ(Session.StatusTick, 0);
}

} // namespace
