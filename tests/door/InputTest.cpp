/*
 * Exercises the door's key input: which side's key is served first, how waits end, what each of
 * the sysop's hot keys does, and how a lost carrier ends the run. Keys enter through the console's
 * queue for the sysop and through a link double for the caller. The door's poll and read then turn
 * them into a key, a side effect or a ProgramExit. Results are read back from Session, the console
 * image, the log and the bytes the caller received. Time is the fixture's clock, so limits of
 * seconds or a minute are checked as exact clock values.
 */
#include "door/Input.h"

#include "console/Console.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "platform/ProgramExit.h"
#include "tests/door/HostileLink.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using base::Get;
using base::Set;
using door::Session;
using door::UserField::Name;
using door::UserField::Security;
using support::Hex;
using support::ScreenRow;

// Scan codes of the sysop's keys, for PressExtended. As plain bytes from the caller the same
// numbers have no special meaning.
constexpr std::uint8_t AltS = 31, AltH = 35, AltJ = 36, AltL = 38, AltX = 45, AltC = 46, PgUp = 73,
                       PgDn = 81, F1 = 59;

// Sets up a named ANSI caller on line with security 20 and 45 minutes left, the values that later
// tests expect to find changed or untouched. The name matters: with an empty one the keys that
// need a caller record do nothing.
class InputTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::Host.Events = &Log;
        Set(Session.User, Name, "Joe Caller");
        Set(Session.User, Security, 20);
        Session.TimeLeft = 45;
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
    }
    static void Press(std::uint8_t key) { console::Keyboard().PushKey(key); }
    static void PressExtended(std::uint8_t scan) { console::Keyboard().PushExtended(scan); }

    // The key, or the exit code when the key ended the run.
    struct Outcome {
        std::optional<std::uint8_t> Key;
        std::optional<int> Exit;
    };
    // Polls, then takes one key. A ProgramExit from either call is caught and becomes Exit, with
    // Key left empty, so a test can tell a hot key that was handled (Key 0) from one that ended
    // the run.
    static Outcome NextKey() {
        Outcome o;
        try {
            EXPECT_TRUE(door::KeyAvailable());
            o.Key = door::GetKey();
        } catch (const platform::ProgramExit& exit) {
            o.Exit = exit.Code;
        }
        return o;
    }
    // What the caller has by the next wait.
    std::string CallerText() {
        // A cursor move may still be held back, so it has to be sent before the flush; otherwise
        // it would be missing from Sent.
        door::SendPendingMove();
        Link.Flush();
        return std::string(Link.Sent.begin(), Link.Sent.end());
    }

    doubles::MemoryLog Log;
};

// Both keys are waiting before the first poll, so the order of the answers shows the priority.
// LastKeyLocal has to follow each key: 0 for the caller's, 1 for the sysop's.
TEST_F(InputTest, TheCallersByteComesBeforeAWaitingLocalKey) {
    Link.Deliver(0, {'c'});
    Press('l');
    Outcome first = NextKey();
    EXPECT_EQ(first.Key, 'c');
    EXPECT_EQ(Session.LastKeyLocal, 0);
    Outcome second = NextKey();
    EXPECT_EQ(second.Key, 'l');
    EXPECT_EQ(Session.LastKeyLocal, 1);
}

// The caller's bytes come first, but no more than a slice of them while a sysop's key waits: a
// flood cannot hold Alt-X off for longer than that.
TEST_F(InputTest, AFloodingCallerHoldsTheSysopsKeysOffForOneSliceAtMost) {
    doubles::HostileLink flood;
    flood.Floods = true;
    platform::Host.Link = &flood;
    // Gets the flood going before Alt-X is pressed, so the key has to break into a stream already
    // being read.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(NextKey().Key, 'z');
    }
    PressExtended(AltX);
    const std::size_t before = flood.Received;
    Outcome o;
    // The cap of 3 * 4096 = 12288 keys ends the loop even if Alt-X never acts; Exit is then empty
    // and the check below fails instead of the test hanging.
    for (int i = 0; i < 3 * static_cast<int>(doubles::HostileLink::FloodSlice) && !o.Exit; ++i) {
        o = NextKey();
    }
    EXPECT_EQ(o.Exit, 0) << "Alt-X acted during the flood";
    // Counts bytes taken from the link since the press, so bytes the door read but did not hand
    // out as keys count too.
    EXPECT_LE(flood.Received - before, doubles::HostileLink::FloodSlice);
}

// One key pressed while output is stuck, and whether it should end the run.
struct WaitingOutputCase {
    const char* Name;
    std::uint8_t Scan;
    std::optional<int> Exit; // nothing: the wait goes on until the caller takes the output
};

class WhileOutputWaits : public InputTest,
                         public ::testing::WithParamInterface<WaitingOutputCase> {};

// A caller who takes nothing for a second: the hot-keys that end the run act at once, where a
// sender would otherwise wait; any other key waits in the queue for the next key poll.
TEST_P(WhileOutputWaits, TheHotKeysThatEndTheRunActAtOnce) {
    doubles::HostileLink stalled;
    // Until the clock reaches one second a Flush of this link moves nothing, so the 102400 bytes
    // queued below stay unsent and the wait cannot end early by itself.
    stalled.TakesFrom = std::chrono::seconds(1);
    platform::Host.Link = &stalled;
    stalled.Transmit(std::vector<std::uint8_t>(100 * 1024, 'x'));
    PressExtended(GetParam().Scan);
    // Stays empty when the wait returns normally, which is what the PgUp case expects.
    std::optional<int> exit;
    try {
        EXPECT_TRUE(door::AwaitOutputRoom(0, false));
    } catch (const platform::ProgramExit& e) {
        exit = e.Code;
    }
    EXPECT_EQ(exit, GetParam().Exit);
    if (exit) {
        // Far short of the second at which the caller starts taking output, so the key ended the
        // wait and not the drained line.
        EXPECT_LT(Clock.Now(), std::chrono::milliseconds(100));
    } else {
        EXPECT_GE(Clock.Now(), std::chrono::seconds(1));
        // Once the time comes a single Flush takes the whole backlog, so a finished wait leaves
        // all 102400 bytes with the caller.
        EXPECT_EQ(stalled.Sent.size(), 100U * 1024);
        EXPECT_TRUE(console::KeyQueued()) << "the key is left for the next key poll";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, WhileOutputWaits,
                         ::testing::Values(WaitingOutputCase{"AltH", AltH, 0},
                                           WaitingOutputCase{"AltX", AltX, 0},
                                           WaitingOutputCase{"PgUp", PgUp, std::nullopt}),
                         [](const auto& c) { return std::string(c.param.Name); });

TEST_F(InputTest, ACallerGoneWhileOutputWaitsEndsTheRun) {
    doubles::HostileLink stalled;
    // TakesFrom keeps its default, so the output does not drain; the loss at sixty seconds is what
    // has to end the wait.
    stalled.LostAt = std::chrono::seconds(60);
    platform::Host.Link = &stalled;
    stalled.Transmit(std::vector<std::uint8_t>(100 * 1024, 'x'));
    try {
        (void)door::AwaitOutputRoom(0, false);
        FAIL() << "the wait goes on without the caller";
    } catch (const platform::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 6);
    }
    EXPECT_EQ(ScreenRow(1), "\xFE Carrier lost!");
}

// The carrier is set to drop at the very first poll of the link, so a single poll here would end
// the run instead of answering true.
TEST_F(InputTest, AWaitingLocalKeyAnswersWithoutAskingTheLink) {
    Link.DropCarrierAtPoll = 1;
    Press('x');
    EXPECT_TRUE(door::KeyAvailable());
    EXPECT_EQ(Link.Polls, 0) << "so a lost carrier is noticed on a later poll";
}

TEST_F(InputTest, CarrierLossIsNoticedWhileWaitingAndWhileTakingAKey) {
    Link.DropCarrierAtPoll = 1;
    try {
        (void)door::KeyAvailable();
        FAIL() << "the poll goes on without a carrier";
    } catch (const platform::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 6);
    }
    EXPECT_EQ(ScreenRow(1), "\xFE Carrier lost!");

    console::InitConsole();
    // The drop is given as a poll number counted over the life of the link, so the second half
    // adds one to the polls already made to hit the next one.
    Link.DropCarrierAtPoll = Link.Polls + 1;
    Link.Deliver(0, {'k'}); // data waiting does not hide the lost carrier
    try {
        (void)door::GetKey();
        FAIL() << "a key was taken without a carrier";
    } catch (const platform::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 6);
    }
}

TEST_F(InputTest, APollNeverWaitsAndAnIdleWaitSleepsUntilTheNextInput) {
    Clock.InputEvery = std::chrono::microseconds(0);
    // Tells the clock when the link's next bytes arrive, so an idle wait can end exactly there.
    Clock.NextInput = [this] { return Link.NextArrival(); };
    (void)door::KeyAvailable();
    EXPECT_EQ(Clock.Waits + Clock.Sleeps, 0);
    EXPECT_EQ(Clock.Now().count(), 0);

    // Two seconds of nothing: one wake-up, at the bytes, which the next poll decodes.
    Link.DeliverAt(std::chrono::seconds(2), {'k'});
    // False although bytes have arrived: the wait returns at the wake-up without decoding them,
    // and the caller has to ask again. The second call finds the key and returns true with no
    // further wait.
    EXPECT_FALSE(door::AwaitKey(door::Forever));
    EXPECT_EQ(Clock.Waits, 1);
    EXPECT_EQ(Clock.Now(), std::chrono::seconds(2));
    EXPECT_TRUE(door::AwaitKey(door::Forever));
    EXPECT_EQ(Clock.Waits, 1) << "a key already received is not waited for";
    EXPECT_EQ(door::GetKey(), 'k');

    // Nothing at all: the wait ends at the deadline, or at the status line's redraw when that
    // comes first (181 delay units after the last one).
    const auto unit = platform::Host.Options.DelayUnit;
    door::EnableStatusLine();
    door::DrawStatusLine();
    const auto drawn = Clock.Now();
    // Ten units come before the redraw at 181, so the deadline ends this wait; the one after it
    // has no deadline and runs on to the redraw.
    EXPECT_FALSE(door::AwaitKey(drawn + unit * 10));
    EXPECT_EQ(Clock.Now(), drawn + unit * 10);
    EXPECT_FALSE(door::AwaitKey(door::Forever));
    // The wait itself does not redraw. The tick stays at 10 until the next KeyAvailable draws the
    // line and sets it back to 0.
    EXPECT_EQ(Session.StatusTick, 10);
    EXPECT_EQ(Clock.Now(), drawn + unit * 181);
    (void)door::KeyAvailable();
    EXPECT_EQ(Session.StatusTick, 0) << "redrawn";
    // One wait for the bytes at two seconds, one to the ten-unit deadline and one to the redraw;
    // the polls in between added none.
    EXPECT_EQ(Clock.Waits, 3);
}

// A caller known to be gone (a write failed) ends every kind of wait as a lost carrier, even
// where the door reads no keys.
TEST_F(InputTest, ACallerKnownGoneEndsEveryWaitAsALostCarrier) {
    const std::vector<std::pair<const char*, std::function<void()>>> waits{
        {"delay", [] { door::RetraceDelay(5); }},
        {"key wait", [] { (void)door::AwaitKey(door::Forever); }},
        {"sysop's editor", [] { door::AwaitSysopInput(); }},
    };
    for (const auto& [name, wait] : waits) {
        // A fresh console for each pass, so the message found on row 1 is from this wait and not
        // the one before.
        console::InitConsole();
        Link.Lost = true;
        // Remains empty if the wait returns without ending the run, which fails the comparison
        // with 6 and names the wait.
        std::optional<int> code;
        try {
            wait();
        } catch (const platform::ProgramExit& exit) {
            code = exit.Code;
        }
        EXPECT_EQ(code, 6) << name;
        EXPECT_EQ(ScreenRow(1), "\xFE Carrier lost!") << name;
    }
    EXPECT_TRUE(Log.Mentions("carrier lost"));
}

// With a unit of zero, 181 units are no time at all and the redraw would be due at once, again and
// again. The wait must still last a millisecond, so the clock moves on.
TEST_F(InputTest, ADelayUnitOfZeroStillNeverSpins) {
    platform::Host.Options.DelayUnit = std::chrono::milliseconds(0);
    Clock.InputEvery = std::chrono::microseconds(0);
    door::EnableStatusLine();
    EXPECT_FALSE(door::AwaitKey(door::Forever));
    EXPECT_EQ(Clock.Waits, 1);
    EXPECT_EQ(Clock.Now(), std::chrono::milliseconds(1)) << "the status line's poll time";
}

TEST_F(InputTest, GetKeyWithNothingWaitingWaitsForTheNextKey) {
    // The byte turns up at the sixth poll, so GetKey has to keep polling by itself; no
    // KeyAvailable call comes first.
    Link.Deliver(6, {'z'});
    EXPECT_EQ(door::GetKey(), 'z');
    EXPECT_GE(Link.Polls, 6);
}

// Code is a character for an ordinary key and a scan code for an extended one; Expected is what
// GetKey returns for it.
struct KeyCase {
    std::string Name;
    bool Extended = false;
    std::uint8_t Code = 0;
    std::uint8_t Expected = 0;
};

class LocalKeys : public InputTest, public testing::WithParamInterface<KeyCase> {};

// Ordinary keys pass through unchanged, including those above 127. The arrows become 1 to 4 in the
// order up, down, left, right, so scan code 75 (left) gives 3. An extended key without a meaning
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalKeys,
    testing::Values(KeyCase{"Ordinary", false, 'a', 'a'}, KeyCase{"Escape", false, 27, 27},
                    KeyCase{"High", false, 0x81, 0x81}, KeyCase{"Up", true, 72, 1},
                    KeyCase{"Down", true, 80, 2}, KeyCase{"Left", true, 75, 3},
                    KeyCase{"Right", true, 77, 4}, KeyCase{"F1DoesNothing", true, F1, 0},
                    KeyCase{"HomeDoesNothing", true, 71, 0}),
    [](const auto& p) { return p.param.Name; });

TEST_P(LocalKeys, TranslateAsTheTableSays) {
    const KeyCase& c = GetParam();
    console::WriteText("screen");
    if (c.Extended) {
        PressExtended(c.Code);
    } else {
        Press(c.Code);
    }
    const Outcome o = NextKey();
    EXPECT_EQ(o.Key, c.Expected);
    EXPECT_EQ(Session.LastKeyLocal, 1);
    // An extended key must be used up whole: a scan code left in the queue would be read as the
    // next key.
    EXPECT_EQ(console::Screen.Keys.Count, 0);
    EXPECT_EQ(ScreenRow(1), "screen");
    EXPECT_TRUE(Log.Lines.empty());
}

TEST_F(InputTest, TheCallersAltKeyBytesAreOrdinaryInput) {
    // The same zero and scan code pairs that an extended key gives a local reader. From the caller
    // they must come out as four separate keys, or a caller could end the run or hang up the line.
    Link.Deliver(0, {0, AltX, 0, AltH});
    for (const std::uint8_t expected : std::vector<std::uint8_t>{0, AltX, 0, AltH}) {
        const Outcome o = NextKey();
        ASSERT_FALSE(o.Exit) << "the caller ended the run";
        EXPECT_EQ(o.Key, expected);
        EXPECT_EQ(Session.LastKeyLocal, 0);
    }
    EXPECT_FALSE(Link.DtrDropped);
}

// The reader gets 0 first and then fetches the scan code itself with ReadKey, here 45. With hot
// keys on, the code would be consumed and the run ended.
TEST_F(InputTest, WithHotKeysOffAnExtendedKeyLeavesItsScanCodeForTheReader) {
    Session.HotKeysEnabled = 0;
    PressExtended(AltX);
    const Outcome o = NextKey();
    EXPECT_EQ(o.Key, 0);
    EXPECT_EQ(Session.LastKeyLocal, 1);
    EXPECT_EQ(console::ReadKey(), AltX);
}

// The keys that need a caller record do nothing without one, and GetKey returns 0.
class WithoutACaller : public InputTest, public testing::WithParamInterface<std::uint8_t> {};

INSTANTIATE_TEST_SUITE_P(HotKeys, WithoutACaller, testing::Values(AltS, AltL, PgUp, PgDn),
                         [](const auto& p) { return "Scan" + std::to_string(p.param); });

TEST_P(WithoutACaller, NothingHappens) {
    // An empty name is what stands for having no caller record; the security and time set up
    // before stay, so a change to them would show.
    Set(Session.User, Name, "");
    console::WriteText("menu");
    PressExtended(GetParam());
    // A digit and Enter, which an opened security field would swallow. Both must still be queued
    // afterwards, hence the count of 2 below.
    Press('5');
    Press(13);
    const Outcome o = NextKey();
    EXPECT_EQ(o.Key, 0);
    EXPECT_FALSE(o.Exit);
    EXPECT_EQ(Session.TimeLeft, 45);
    EXPECT_EQ(Get(Session.User, Security), 20);
    EXPECT_EQ(ScreenRow(25), "") << "no status line drawn, no field shown";
    EXPECT_EQ(ScreenRow(1), "menu");
    EXPECT_EQ(console::Screen.Keys.Count, 2) << "the sysop's next keys stay for the reader";
    EXPECT_TRUE(Log.Lines.empty());
    EXPECT_EQ(CallerText(), "");
}

struct TimeCase {
    std::string Name;
    std::uint8_t Scan;
    std::uint16_t Before;
    std::uint16_t After;
};

class TimeKeys : public InputTest, public testing::WithParamInterface<TimeCase> {};

// The limit of 999 applies to adding alone: PgDn from 1200 gives 1199, not 999. At 0 PgDn has to
// stop, since the unsigned 16-bit count would otherwise wrap to 65535. The step from 2 to 1 also
// covers the singular in the log line.
INSTANTIATE_TEST_SUITE_P(PgUpPgDn, TimeKeys,
                         testing::Values(TimeCase{"UpAddsAMinute", PgUp, 45, 46},
                                         TimeCase{"UpStopsAt999", PgUp, 999, 999},
                                         TimeCase{"UpFrom998", PgUp, 998, 999},
                                         TimeCase{"DownTakesAMinute", PgDn, 45, 44},
                                         TimeCase{"DownStopsAtZero", PgDn, 0, 0},
                                         TimeCase{"DownToOne", PgDn, 2, 1},
                                         TimeCase{"DownFromAbove999", PgDn, 1200, 1199}),
                         [](const auto& p) { return p.param.Name; });

TEST_P(TimeKeys, ChangeTheMinutesAndAlwaysRedrawTheStatusLine) {
    const TimeCase& c = GetParam();
    Session.TimeLeft = c.Before;
    // The status line starts switched off, so finding it on row 25 afterwards shows that the key
    // itself drew it.
    ASSERT_EQ(Session.StatusLineOn, 0);
    PressExtended(c.Scan);
    EXPECT_EQ(NextKey().Key, 0);
    EXPECT_EQ(Session.TimeLeft, c.After);
    EXPECT_EQ(ScreenRow(25).rfind("Security: 20  Time: " + std::to_string(c.After) + " mins ", 0),
              0U);
    ASSERT_FALSE(Log.Lines.empty());
    // The log line is expected even when the limit leaves the time as it was, as in "time left 999
    // -> 999 minutes".
    EXPECT_TRUE(Log.Lines.back().ends_with("time left " + std::to_string(c.Before) + " -> " +
                                           std::to_string(c.After) +
                                           (c.After == 1 ? " minute" : " minutes")))
        << Log.Lines.back();
    EXPECT_EQ(CallerText(), "");
}

TEST_F(InputTest, AltSEditsTheSecurityLevelInTheStatusLine) {
    door::EnableStatusLine();
    PressExtended(AltS);
    // Two backspaces remove the old 20, 75 takes its place and Enter accepts it. The keys are
    // queued beforehand because the edit runs inside the GetKey call.
    for (const char k : std::string("\b\b75\r")) {
        Press(static_cast<std::uint8_t>(k));
    }
    EXPECT_EQ(NextKey().Key, 0);
    EXPECT_EQ(Get(Session.User, Security), 75);
    EXPECT_EQ(ScreenRow(25).substr(0, 12), "Security: 75");
    EXPECT_TRUE(Log.Mentions("Alt-S: security 20 -> 75"));
    EXPECT_EQ(CallerText(), "");
}

TEST_F(InputTest, AltHHangsUpResetsTheModeAndEndsWithoutWritingExitInfo) {
    Bbs.StandardNode();
    // Kept to compare byte for byte after the hang-up, since this exit must not write the file.
    const auto exitInfo = Bbs.Read("EXITINFO.BBS");
    // Mode, window and colour all differ from the defaults, so the checks below can tell what is
    // reset. The mode is kept, while the window grows from 48 rows to the full 50 and the colour
    // returns to 07.
    console::SetTextMode(console::ColourText80 + console::Font8x8);
    console::SetWindow(1, 1, 80, 48);
    console::SetTextAttribute(0x1E);
    console::WriteText("menu");
    PressExtended(AltH);
    const Outcome o = NextKey();
    EXPECT_EQ(o.Exit, 0);
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_EQ(console::CurrentMode(), console::ColourText80 + console::Font8x8);
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(console::Screen.Win.Bottom, 50);
    EXPECT_EQ(Hex(console::TextAttribute()), "07");
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), exitInfo);
    EXPECT_EQ(CallerText(), "") << "no good-bye";
    EXPECT_TRUE(Log.Mentions("Alt-H"));
}

// Unlike Alt-H, this exit keeps DTR up, so the caller stays connected, and it leaves a message on
// the cleared screen.
TEST_F(InputTest, AltXLeavesTheLineUpAndSaysExiting) {
    console::SetTextAttribute(0x1E);
    console::WriteText("menu");
    PressExtended(AltX);
    const Outcome o = NextKey();
    EXPECT_EQ(o.Exit, 0);
    EXPECT_FALSE(Link.DtrDropped);
    EXPECT_EQ(ScreenRow(1), "\xFE EXITING...");
    // The message itself is in 07, so the colour was reset before it was written and not after.
    EXPECT_EQ(Hex(console::Screen.Image.Row(1)[0].Attribute), "07");
    EXPECT_EQ(console::WhereY(), 2);
    EXPECT_EQ(CallerText(), "");
    EXPECT_TRUE(Log.Mentions("Alt-X"));
}

TEST_F(InputTest, AltJWithoutATerminalTouchesNeitherScreen) {
    console::WriteText("menu");
    PressExtended(AltJ);
    EXPECT_EQ(NextKey().Key, 0);
    EXPECT_EQ(ScreenRow(1), "menu");
    // The refusal is shown to the sysop on row 24, clear of the door's own text on row 1, and
    // nothing goes to the caller.
    EXPECT_EQ(ScreenRow(24), "Shell not run: no local terminal");
    EXPECT_EQ(CallerText(), "");
    EXPECT_TRUE(Log.Mentions("Alt-J"));
}

TEST_F(InputTest, AltCRepaintsTheScreenAroundTheChatAndPutsTheCursorBack) {
    console::SetWindow(1, 1, 80, 23);
    // Leaves the cursor on row 2 at column 8: two spaces and five letters fill columns 1 to 7. The
    // last move sent to the caller has to name that position.
    console::WriteText("hello\r\n  there");
    PressExtended(AltC);
    // Queued ahead because the chat runs inside GetKey and would otherwise wait for the sysop.
    Press(27); // the sysop's Esc ends the chat
    EXPECT_EQ(NextKey().Key, 0);
    const std::string sent = CallerText();
    const std::size_t chat = sent.find(" \xFE SYSOP");
    ASSERT_NE(chat, std::string::npos) << "the chat came first";
    // Searching from the chat's heading onwards keeps an earlier clear from matching. Two clears
    // in a row mark where the chat ends and the repaint starts.
    const std::size_t repaint = sent.find("\x1b[2J\x1b[H\x1b[2J\x1b[H", chat);
    ASSERT_NE(repaint, std::string::npos) << "the chat's last clear, then the repaint's";
    EXPECT_NE(sent.find("hello", repaint), std::string::npos);
    // The move is six bytes long and has to be the last thing sent, after the repainted text.
    EXPECT_EQ(sent.substr(sent.size() - 6), "\x1b[2;8H") << "the cursor where it was";
    EXPECT_EQ(console::WhereX(), 8);
    EXPECT_EQ(console::WhereY(), 2);
    EXPECT_EQ(ScreenRow(2), "  there");
    EXPECT_TRUE(Log.Mentions("Alt-C"));
}

TEST_F(InputTest, AltLLocksTheCallerOut) {
    // The lockout needs a record with the caller's name to rewrite; with nothing written it would
    // end with 1 instead of 5.
    Bbs.WriteRecords("USERS.BBS", {{{"name", "Joe Caller"}, {"security", "20"}}});
    PressExtended(AltL);
    EXPECT_EQ(NextKey().Exit, 5);
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_TRUE(Log.Mentions("Alt-L"));
}

} // namespace
