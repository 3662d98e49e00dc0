/*
 * Checks that each output call has the right effect on two screens: the bytes the caller receives
 * and the local console. Become sets the session flags that choose between ANSI, AVATAR, plain
 * text and a purely local session, and tables then give a starting state, the steps and the
 * expected result on both sides. Received must be used to read the caller's side, because a cursor
 * move stays pending until something is drawn or a wait begins. The restore test goes further and
 * draws the sent bytes again to compare them with the saved screen.
 */
#include "door/Output.h"

#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "tests/doubles/LoopbackLink.h"
#include "tests/support/ScreenText.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using door::Session;

// AnsiAndAvatar is a kind of its own because the two flags are independent, and AVATAR wins when
// both are set. LocalAnsi has no remote side, so nothing may reach the link.
enum class Caller { Ansi, Avatar, AnsiAndAvatar, TextOnly, LocalAnsi };

using support::Hex;
using support::ScreenRow;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        platform::Host.Time = &clock;
        platform::Host.Link = &link;
        console::InitConsole();
        console::InitRenderer();
        // A remote ANSI caller is the default; a test that needs another kind calls Become itself.
        Become(Caller::Ansi);
    }
    void TearDown() override { support::ResetEverything(); }

    // Sets all four flags whatever the kind, so nothing carries over from an earlier call in the
    // same test.
    static void Become(Caller kind) {
        Session.RemoteActive = kind == Caller::LocalAnsi ? 0 : 1;
        Session.Ansi =
            kind == Caller::Ansi || kind == Caller::AnsiAndAvatar || kind == Caller::LocalAnsi ? 1
                                                                                               : 0;
        Session.Avatar = kind == Caller::Avatar || kind == Caller::AnsiAndAvatar ? 1 : 0;
        Session.TextOnly = kind == Caller::TextOnly ? 1 : 0;
    }

    // Brings the session's record and the console attribute into agreement without sending
    // anything. The background goes into the high four bits: 14 on 4 gives 0x4E.
    static void Colours(std::uint8_t foreground, std::uint8_t background) {
        Session.Foreground = foreground;
        Session.Background = background;
        console::SetTextAttribute(static_cast<std::uint8_t>(background << 4 | foreground));
    }

    // What the caller received since the last look.
    // What the caller has by the next wait, which sends a move still pending.
    std::string Received() {
        door::SendPendingMove();
        link.Flush();
        std::string bytes(link.Sent.begin(), link.Sent.end());
        // Emptied so that the next call returns later bytes alone; a test with several checks
        // would otherwise see its first output again.
        link.Sent.clear();
        return bytes;
    }

    platform::VirtualClock clock;
    doubles::LoopbackLink link;
};

struct ColourStep {
    bool Background;
    std::uint8_t Colour;
};

// Foreground and Background are the state before Steps, which run in order. Sent is the joined
// output of all the steps, LocalAttribute the console attribute as two hex digits, and the After
// pair what the session must have recorded.
struct ColourCase {
    std::string Name{};
    Caller Kind{};
    std::uint8_t Foreground = 7;
    std::uint8_t Background = 0;
    std::vector<ColourStep> Steps{};
    std::string Sent{};
    std::string LocalAttribute{};
    std::uint8_t ForegroundAfter = 0;
    std::uint8_t BackgroundAfter = 0;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.Name;
}

constexpr ColourStep Fg(std::uint8_t c) {
    return {false, c};
}
constexpr ColourStep Bg(std::uint8_t c) {
    return {true, c};
}

class ColourTable : public OutputTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTable, SendsAndRecords) {
    const ColourCase& c = GetParam();
    Become(c.Kind);
    Colours(c.Foreground, c.Background);
    for (const ColourStep& step : c.Steps) {
        if (step.Background) {
            door::SetBackground(step.Colour);
        } else {
            door::SetForeground(step.Colour);
        }
    }
    EXPECT_EQ(Received(), c.Sent);
    EXPECT_EQ(Hex(console::TextAttribute()), c.LocalAttribute);
    EXPECT_EQ(Session.Foreground, c.ForegroundAfter);
    EXPECT_EQ(Session.Background, c.BackgroundAfter);
    EXPECT_EQ(ScreenRow(1), ""); // sequences are never drawn locally
    // The flag must end as it began. Left at 1, it would keep later text off the local screen.
    EXPECT_EQ(Session.LocalSuppressed, 0);
}

// ANSI numbers its colours differently, so console 4 is 31 and 2 is 32. Bright is switched on with
// 1 and off only by a reset: 7 to 12 sends 1;31, 12 to 4 sends 0;31, and 4 to 2 needs just 32. A
// background change repeats the foreground, as in 33;41 for 14 on 4. AVATAR sends the whole
// attribute after 0x16 0x01, so 14 on 1 is 0x1E whichever half changed. Foreground 16 and
// background 8 are the first values out of range and are dropped.
const ColourCase ColourCases[] = {
    {"AnsiSameColourSendsNothing", Caller::Ansi, 7, 0, {Fg(7)}, "", "07", 7, 0},
    {"AnsiToBright", Caller::Ansi, 7, 0, {Fg(12)}, "\x1B[1;31m", "0C", 12, 0},
    {"AnsiToDark", Caller::Ansi, 12, 0, {Fg(4)}, "\x1B[0;31m", "04", 4, 0},
    {"AnsiDarkToDark", Caller::Ansi, 4, 0, {Fg(2)}, "\x1B[32m", "02", 2, 0},
    {"AnsiBrightToBright", Caller::Ansi, 9, 0, {Fg(14)}, "\x1B[33m", "0E", 14, 0},
    {"AnsiChain",
     Caller::Ansi,
     7,
     0,
     {Fg(7), Fg(12), Fg(4), Fg(2)},
     "\x1B[1;31m\x1B[0;31m\x1B[32m",
     "02",
     2,
     0},
    {"AnsiBackground", Caller::Ansi, 14, 0, {Bg(4)}, "\x1B[33;41m", "4E", 14, 4},
    {"AnsiDarkKeepsBackground", Caller::Ansi, 15, 1, {Fg(7), Bg(1)}, "\x1B[0;37m", "17", 7, 1},
    {"OutOfRangeChangesNothing", Caller::Ansi, 7, 0, {Fg(16), Bg(8), Fg(200)}, "", "07", 7, 0},
    {"AvatarForeground", Caller::Avatar, 7, 1, {Fg(14)}, "\x16\x01\x1E", "1E", 14, 1},
    {"AvatarBackground", Caller::Avatar, 14, 0, {Bg(3)}, "\x16\x01\x3E", "3E", 14, 3},
    {"AvatarRepeatSendsNothing", Caller::Avatar, 14, 3, {Fg(14), Bg(3)}, "", "3E", 14, 3},
    {"BothKindsSendAvatar",
     Caller::AnsiAndAvatar,
     7,
     0,
     {Fg(12), Bg(2)},
     std::string("\x16\x01\x0C\x16\x01\x2C", 6),
     "2C",
     12,
     2},
    {"TextOnlyChangesNothing", Caller::TextOnly, 7, 0, {Fg(12), Bg(4)}, "", "07", 7, 0},
    {"LocalSessionColoursLocally", Caller::LocalAnsi, 7, 0, {Fg(12), Bg(4)}, "", "4C", 12, 4},
};

INSTANTIATE_TEST_SUITE_P(Output, ColourTable, ::testing::ValuesIn(ColourCases),
                         [](const auto& param) { return param.param.Name; });

// Column 0 lies left of the screen, so MoveTo0And12 is the move that the local console cannot
// follow.
enum class Action { ClearScreen, ClearToEndOfLine, MoveTo5And12, MoveTo0And12 };

// Sent is the caller's side; Row1, Column and Row describe the local console afterwards.
struct ScreenCase {
    std::string Name{};
    Caller Kind{};
    bool Suppressed = false;
    Action Do{};
    std::string Sent{};
    std::string Row1{};
    int Column = 0;
    int Row = 0;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.Name;
}

class ScreenTable : public OutputTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenTable, ActsOnBothScreens) {
    const ScreenCase& c = GetParam();
    Become(c.Kind);
    // With the cursor on column 3 of ABCDEF, the outcomes are easy to tell apart: clearing to the
    // end of the line leaves AB, clearing the screen leaves nothing, and a skipped action leaves
    // text and cursor as they are.
    console::WriteText("ABCDEF");
    console::GoToXY(3, 1);
    Session.LocalSuppressed = c.Suppressed ? 1 : 0;
    switch (c.Do) {
    case Action::ClearScreen: door::ClearScreen(); break;
    case Action::ClearToEndOfLine: door::ClearToEndOfLine(); break;
    case Action::MoveTo5And12: door::MoveCursor(5, 12); break;
    case Action::MoveTo0And12: door::MoveCursor(0, 12); break;
    }
    EXPECT_EQ(Received(), c.Sent);
    EXPECT_EQ(ScreenRow(1), c.Row1);
    EXPECT_EQ(console::WhereX(), c.Column);
    EXPECT_EQ(console::WhereY(), c.Row);
    EXPECT_EQ(Session.LocalSuppressed, c.Suppressed ? 1 : 0);
}

// Suppression holds back the local half of ClearScreen, but not of ClearToEndOfLine or MoveCursor.
// For a text-only caller, ClearToEndOfLine is the one action that still works, and only locally.
// The move to column 0 is sent to the caller while the local cursor stays at 3,1. The two
// encodings both put the row first: column 5, row 12 is 12;5 in ANSI and 0x0C 0x05 after the
// AVATAR command.
const ScreenCase ScreenCases[] = {
    {"AnsiClear", Caller::Ansi, false, Action::ClearScreen, "\x1B[2J\x1B[H", "", 1, 1},
    {"AvatarClear", Caller::Avatar, false, Action::ClearScreen, "\x0C", "", 1, 1},
    {"BothKindsClearAsAvatar", Caller::AnsiAndAvatar, false, Action::ClearScreen, "\x0C", "", 1, 1},
    {"TextOnlyClearDoesNothing", Caller::TextOnly, false, Action::ClearScreen, "", "ABCDEF", 3, 1},
    {"SuppressedClearOnlyTheCaller", Caller::Ansi, true, Action::ClearScreen, "\x1B[2J\x1B[H",
     "ABCDEF", 3, 1},
    {"LocalClear", Caller::LocalAnsi, false, Action::ClearScreen, "", "", 1, 1},
    {"AnsiClearToEnd", Caller::Ansi, false, Action::ClearToEndOfLine, "\x1B[K", "AB", 3, 1},
    {"AvatarClearToEnd", Caller::Avatar, false, Action::ClearToEndOfLine, "\x16\x07", "AB", 3, 1},
    {"TextOnlyClearToEndIsLocal", Caller::TextOnly, false, Action::ClearToEndOfLine, "", "AB", 3,
     1},
    {"SuppressedClearToEndStillLocal", Caller::Ansi, true, Action::ClearToEndOfLine, "\x1B[K", "AB",
     3, 1},
    {"AnsiMove", Caller::Ansi, false, Action::MoveTo5And12, "\x1B[12;5H", "ABCDEF", 5, 12},
    {"AvatarMove", Caller::Avatar, false, Action::MoveTo5And12, "\x16\x08\x0C\x05", "ABCDEF", 5,
     12},
    {"AnsiMoveOutsideStillSent", Caller::Ansi, false, Action::MoveTo0And12, "\x1B[12;0H", "ABCDEF",
     3, 1},
    {"TextOnlyMoveDoesNothing", Caller::TextOnly, false, Action::MoveTo5And12, "", "ABCDEF", 3, 1},
    {"LocalMove", Caller::LocalAnsi, false, Action::MoveTo5And12, "", "ABCDEF", 5, 12},
    {"SuppressedMove", Caller::Ansi, true, Action::MoveTo5And12, "\x1B[12;5H", "ABCDEF", 5, 12},
};

INSTANTIATE_TEST_SUITE_P(Output, ScreenTable, ::testing::ValuesIn(ScreenCases),
                         [](const auto& param) { return param.param.Name; });

// What the caller's cursor does: a move goes out with what it places or before the next wait,
// and only when the cursor is not there already.
struct MoveCase {
    const char* Name;
    // Runs for the default ANSI caller. A move still pending when it returns is sent by Received,
    // and so belongs in Sent.
    std::function<void()> Steps;
    std::string Sent;
};

class MoveTable : public OutputTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTable, SendsOnlyMovesThatPlaceSomething) {
    GetParam().Steps();
    EXPECT_EQ(Received(), GetParam().Sent);
}

// Moving to 3,4 and then 9,4 before any text sends just 4;9. A colour change first sends the
// pending move to 2,2, so asking for 2,2 again adds nothing. Text carries the cursor away from its
// known place and ForgetCallerCursor discards that knowledge, so after either one the same move is
// sent again. A clear homes the cursor, which makes a pending move to 5,5 pointless, and it is
// dropped.
const MoveCase MoveCases[] = {
    {"ParkAgainWithNothingBetween",
     [] {
         door::MoveCursor(1, 23);
         door::SendPendingMove();
         door::MoveCursor(1, 23);
     },
     "\x1B[23;1H"},
    {"ParkAgainAfterText",
     [] {
         door::MoveCursor(1, 23);
         door::SendPendingMove();
         door::SendString("x");
         door::MoveCursor(1, 23);
     },
     "\x1B[23;1Hx\x1B[23;1H"},
    {"AMoveReplacedBeforeAnythingIsDrawn",
     [] {
         door::MoveCursor(3, 4);
         door::MoveCursor(9, 4);
         door::SendString("x");
     },
     "\x1B[4;9Hx"},
    {"AColourLeavesTheCursorWhereItWas",
     [] {
         door::MoveCursor(2, 2);
         door::SetForeground(12);
         door::MoveCursor(2, 2);
         door::SendString("y");
     },
     "\x1B[2;2H\x1B[1;31my"},
    {"AClearPlacesNothingThatWasAskedBefore",
     [] {
         door::MoveCursor(5, 5);
         door::ClearScreen();
     },
     "\x1B[2J\x1B[H"},
    {"ACommandMayHaveMovedIt",
     [] {
         door::MoveCursor(1, 23);
         door::SendPendingMove();
         door::ForgetCallerCursor();
         door::MoveCursor(1, 23);
     },
     "\x1B[23;1H\x1B[23;1H"},
};

INSTANTIATE_TEST_SUITE_P(Output, MoveTable, ::testing::ValuesIn(MoveCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(OutputTest, TextReachesBothSidesInOnePiece) {
    door::SendLine("Hi \x1B[1;33mthere");
    // Two transmits for the whole line, not one for each byte.
    EXPECT_EQ(link.Transmits, 2);
    EXPECT_EQ(Received(), "Hi \x1B[1;33mthere\r\n");
    EXPECT_EQ(ScreenRow(1), "Hi there");
    // Index 4 is the h of "there". It comes after the colour sequence, so 1;33 must have given it
    // bright yellow, 0E.
    EXPECT_EQ(Hex(console::Screen.Image.Row(1)[4].Attribute), "0E");
    EXPECT_EQ(console::WhereY(), 2);

    door::SendChar('!');
    EXPECT_EQ(Received(), "!");
    EXPECT_EQ(ScreenRow(2), "!");
}

TEST_F(OutputTest, SuppressedTextGoesToTheCallerOnly) {
    Session.LocalSuppressed = 1;
    door::SendString("hidden");
    door::SetForeground(12);
    door::SendChar('x');
    EXPECT_EQ(Received(), "hidden\x1B[1;31mx");
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(Session.LocalSuppressed, 1);

    Session.LocalSuppressed = 0;
    door::SendString("seen");
    // The hidden text did not move the local cursor either, so this text starts at the first
    // column.
    EXPECT_EQ(ScreenRow(1), "seen");
}

TEST_F(OutputTest, LocalSessionSendsNothing) {
    Become(Caller::LocalAnsi);
    door::SendLine("local");
    EXPECT_EQ(link.Transmits, 0);
    EXPECT_EQ(ScreenRow(1), "local");
}

TEST_F(OutputTest, RecordingSendsNothing) {
    // Recording has no range check: 20 and 13 are stored as given, though SetForeground and
    // SetBackground ignore such values. In the attribute, 13 gives the high digit D and 20, which
    // is 0x14, gives the low digit 4.
    door::RecordForeground(20);
    door::RecordBackground(13);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(Session.Foreground, 20);
    EXPECT_EQ(Session.Background, 13);
    EXPECT_EQ(Hex(console::TextAttribute()), "D4");
}

// A saved screen of printable characters in runs of colours, the status rows marked.
void PaintSavedScreen() {
    const int rows = console::DisplayRows();
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 80; ++c) {
            // The remainder keeps glyphs from '!' (33) to 'z' (122), so no painted cell is a blank
            // and a cleared cell cannot pass for a kept one. The factor 7 shifts the pattern from
            // row to row, so a row drawn in the wrong place is noticed.
            const auto glyph = static_cast<std::uint8_t>('!' + (r * 7 + c) % 90);
            // The foreground steps every five columns from 0 to 15 and is back at 0 in column 80,
            // while the background steps every ten. Each row thus makes the redraw send changes to
            // bright and to dark.
            const auto attribute =
                static_cast<std::uint8_t>(((r + c / 10) % 8) << 4 | (c / 5) % 16);
            console::Screen.Image.Row(r)[static_cast<std::size_t>(c - 1)] = {glyph, attribute};
        }
    }
    console::GoToXY(1, rows - 1);
    console::WriteText("STATUS ONE");
    console::GoToXY(1, rows);
    console::WriteText("STATUS TWO");
    // Parks the cursor away from any edge, at the position the save must record and the restore
    // must bring back.
    console::GoToXY(33, 7);
}

struct RestoreCase {
    int ScreenLength;
    int DisplayRows;
    int RowsRedrawn;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << "screen length " << c.ScreenLength;
}

class RestoreTable : public OutputTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTable, RedrawsBothSides) {
    const RestoreCase c = GetParam();
    console::SetTextMode(c.DisplayRows > 25 ? console::ColourText80 | console::Font8x8
                                            : console::ColourText80);
    // The row count follows from the mode, and the loops below index by it, so a mismatch stops
    // the test here.
    ASSERT_EQ(console::DisplayRows(), c.DisplayRows);
    PaintSavedScreen();
    door::SaveLocalScreen();
    // A copy, because the screen is overwritten below and both sides are later compared with what
    // it held.
    const base::ScreenImage saved = console::Screen.Image;
    EXPECT_EQ(Session.SavedCursorX, 33);
    EXPECT_EQ(Session.SavedCursorY, 7);

    // Spoils attribute, text, cursor and window after the save, so that a later match can only
    // come from the restore.
    console::SetTextAttribute(0x1F);
    console::ClearWindow();
    console::WriteText("junk");
    console::SetWindow(1, 1, 80, c.DisplayRows - 2);
    Session.ScreenLength = static_cast<std::uint16_t>(c.ScreenLength);
    Colours(7, 0);
    door::RestoreLocalScreen();
    const std::string sent = Received();

    // Locally: the redrawn rows as kept in all 80 columns, the rest clear, the status rows back.
    const int statusTop = c.DisplayRows - 1;
    for (int r = 1; r < statusTop; ++r) {
        for (int col = 1; col <= 80; ++col) {
            const base::Cell got = console::Screen.Image.Row(r)[static_cast<std::size_t>(col - 1)];
            if (r <= c.RowsRedrawn) {
                ASSERT_EQ(got, saved.Row(r)[static_cast<std::size_t>(col - 1)])
                    << "cell " << col << "," << r;
            } else {
                ASSERT_EQ(got.Char, ' ') << "cell " << col << "," << r;
            }
        }
    }
    EXPECT_EQ(ScreenRow(statusTop).substr(0, 10), "STATUS ONE");
    EXPECT_EQ(ScreenRow(c.DisplayRows).substr(0, 10), "STATUS TWO");
    EXPECT_EQ(console::Screen.Win.Bottom, c.DisplayRows - 2);
    EXPECT_EQ(console::WhereX(), 33);
    EXPECT_EQ(console::WhereY(), 7);

    // The caller: a clear, the rows with their colours, each after the first placed by a move
    // (no line end, which an xterm-like terminal would take at the 80th column and an ANSI-BBS
    // one after it), the cursor put back.
    ASSERT_GE(sent.size(), 4U);
    // The clear and the closing cursor move happen to be seven bytes each.
    EXPECT_EQ(sent.substr(0, 7), "\x1B[2J\x1B[H");
    EXPECT_EQ(sent.substr(sent.size() - 7), "\x1B[7;33H");
    EXPECT_EQ(sent.find("\r\n"), std::string::npos);
    // Row 1 needs no move, as the clear leaves the cursor at the top left.
    for (int r = 2; r <= c.RowsRedrawn; ++r) {
        EXPECT_NE(sent.find("\x1B[" + std::to_string(r) + ";1H"), std::string::npos) << "row " << r;
    }

    // Drawn on a fresh terminal of the same size, the caller's bytes give the same text in all
    // 80 columns. (Colours may differ: a change to a dark foreground resets the caller's
    // background, as sent.)
    console::SetTextMode(console::CurrentMode());
    // From here the local console plays the caller's terminal, so the checks of the local result
    // have to come before this point.
    console::InitRenderer();
    console::Render(sent);
    for (int r = 1; r <= std::min(c.RowsRedrawn, c.DisplayRows); ++r) {
        for (int col = 1; col <= 80; ++col) {
            ASSERT_EQ(console::Screen.Image.Row(r)[static_cast<std::size_t>(col - 1)].Char,
                      saved.Row(r)[static_cast<std::size_t>(col - 1)].Char)
                << "caller cell " << col << "," << r;
        }
    }
}

// A length of 25 redraws 24 rows, one fewer than the length, while 60 on a 50-row display stops at
// 48. Lengths 1 and 0 both redraw nothing, yet the clear and the cursor move are still sent.
INSTANTIATE_TEST_SUITE_P(Output, RestoreTable,
                         ::testing::Values(RestoreCase{1, 25, 0}, RestoreCase{0, 25, 0},
                                           RestoreCase{25, 25, 24}, RestoreCase{60, 50, 48}),
                         [](const auto& param) {
                             // The name is built from the length alone, and GoogleTest needs
                             // unique names, so two cases must not share a ScreenLength.
                             return "Length" + std::to_string(param.param.ScreenLength);
                         });

} // namespace
