// The press-enter prompt and the logout animation, frame by frame on a clock that keeps a picture
// of the animated row at every wait.
#include "app/Animations.h"

#include "console/Console.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace {

using door::Session;
using support::Hex;
using support::ScreenRow;

// At every wait, a delay's or a key's: its length in delay units and the watched row as text and
// as attributes.
class FrameClock final : public platform::Clock {
public:
    struct Frame {
        long Units;
        std::string Text;
        std::string Attributes;
    };

    // Time stands still except when a wait or a test moves it, so the tests run without real
    // delays.
    [[nodiscard]] std::chrono::microseconds Now() override { return now; }
    // Moves the clock and returns at once, after recording what was on the screen as the wait
    // began. Units are 15 ms each and the division drops any remainder: 165 ms is 11 units.
    platform::WaitEnd Sleep(std::chrono::microseconds d) override {
        now += d;
        Frame f{static_cast<long>(d / std::chrono::milliseconds(15)), ScreenRow(Row), ""};
        // Each cell adds two hex digits, so the attribute of column c starts at offset (c - 1) *
        // 2.
        for (const auto& cell : console::Screen.Image.Row(Row)) {
            f.Attributes += Hex(cell.Attribute);
        }
        Frames.push_back(f);
        // Called after the frame is stored, so the count includes it; a test uses this to change
        // something in the middle of an animation.
        if (AfterFrame) {
            AfterFrame(Frames.size());
        }
        return platform::WaitEnd::Time;
    }
    // Key waits are recorded as frames as well. One without a limit counts as a second, which
    // keeps the clock's step finite.
    void WaitForInput(std::chrono::microseconds d) override {
        (void)Sleep(d == platform::NoTimeLimit ? std::chrono::seconds(1) : d);
    }

    int Row = 1;
    std::vector<Frame> Frames;
    std::function<void(std::size_t frames)> AfterFrame;
    std::chrono::microseconds now{0};
};

class AnimationsTest : public support::DoorTest {
protected:
    // The base class sets up first, so that the clock and the session values put in here are the
    // ones that hold: a remote caller with ANSI, who is sent colours and cursor moves.
    void SetUp() override {
        DoorTest::SetUp();
        platform::Host.Time = &Frames;
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
    }

    // What the caller has by the next wait.
    std::string Received() {
        // A cursor move still held back is sent before the flush, so the bytes end with where the
        // cursor was left. Nothing is cleared here: the result holds everything since Link.Sent
        // was last emptied.
        door::SendPendingMove();
        Link.Flush();
        return std::string(Link.Sent.begin(), Link.Sent.end());
    }

    // Host.Time points at this member from SetUp on.
    FrameClock Frames;
};

// Row text with parts put at their columns (from 1).
std::string RowWith(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string row(80, ' ');
    for (const auto& [column, text] : parts) {
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    }
    while (!row.empty() && row.back() == ' ') {
        row.pop_back();
    }
    return row;
}

// What one prompt style should show. Columns count from 1, Phases holds one full cycle of the left
// and right parts, and Delay is the wait of a pass in 15 ms units, without the unit of the key
// poll.
struct StyleCase {
    const char* Name;
    int Style;
    std::string Text;
    int TextColumn;
    int LeftColumn;
    int RightColumn;
    std::vector<std::pair<std::string, std::string>> Phases;
    // The colour of the left part's first cell in each phase (hex), empty where not checked.
    std::vector<std::string> LeftColours;
    std::map<std::size_t, long> ExtraDelay; // phase (from 0) -> units more at its squares
    long Delay;
};

class PromptStyles : public AnimationsTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(PromptStyles, PlayAFullCycleOfTheirFramesUntilEnter) {
    const StyleCase& c = GetParam();
    Session.ScreenLength = 24;
    Frames.Row = 23;
    // One pass more than the cycle has phases, to see it start over: Brackets has 4 phases, so 5
    // passes are checked and the fifth must show phase 0 again. Enter then arrives for the sixth
    // poll.
    const int passes = static_cast<int>(c.Phases.size()) + 1;
    // Each pass polls once before its wait: Enter is read as soon as the pass after these shows.
    Link.Deliver(passes + 1, {13});
    app::PlayPressEnterPrompt(c.Style);

    // One wait a pass, of its delay and the key poll's unit, longer where it pauses at its
    // squares.
    const auto& f = Frames.Frames;
    // Counts the frames used up; the check after the loop that none are left over proves that no
    // pass waited twice.
    std::size_t k = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The last pass wraps round to phase 0.
        const auto phase = static_cast<std::size_t>(pass) % c.Phases.size();
        const long extra = c.ExtraDelay.count(phase) != 0 ? c.ExtraDelay.at(phase) : 0;
        ASSERT_LT(k, f.size());
        const auto& frame = f[k++];
        // Brackets waits 10 + 1 = 11 units in each pass. Dots waits 5 + 1 = 6, but 5 + 1 + 5 = 11
        // in phases 2 and 8.
        EXPECT_EQ(frame.Units, c.Delay + 1 + extra) << "pass " << pass + 1;
        const auto& [left, right] = c.Phases[phase];
        // In Dots and Rings the text has empty brackets from column 29, and the left part fills
        // columns 30 to 32 inside them.
        EXPECT_EQ(frame.Text,
                  RowWith({{c.TextColumn, c.Text}, {c.LeftColumn, left}, {c.RightColumn, right}}))
            << "pass " << pass + 1;
        // The list may be shorter than the cycle: Dots gives colours for 5 of its 12 phases, and
        // the others go unchecked.
        if (phase < c.LeftColours.size()) {
            // Two hex digits a cell: the left part at column 31 starts at offset 60.
            const auto at = static_cast<std::size_t>(c.LeftColumn - 1) * 2;
            EXPECT_EQ(frame.Attributes.substr(at, 2), c.LeftColours[phase]) << "pass " << pass + 1;
        }
    }
    EXPECT_EQ(k, f.size());
    // The cursor is parked after every frame; Enter was read and nothing else is waiting.
    const std::string sent = Received();
    // The parking move is seven bytes long, so exactly the tail of the output is compared.
    EXPECT_EQ(sent.substr(sent.size() - 7), "\x1B[48;1H");
    EXPECT_FALSE(door::KeyAvailable());
}

// F1 to F9 of the spinning stick.
const std::vector<std::string> F{"",        "      |",  "     \\ ", "     - ", "    /  ",
                                 "   |   ", "  \\    ", "  -    ",  " /     ", "|      "};

// In Dots and Rings the right part mirrors the left. In Sticks the left stick shows F[i] while the
// right shows F[10 - i], so they turn in opposite directions; F[0] is an unused blank that lets
// the index be the frame's number. The sticks run from F1 up to F9 and back down to F2, 16 phases
// in all, so that F1 does not show twice where the cycle starts over.
INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptStyles,
    ::testing::Values(StyleCase{"Brackets",
                                1,
                                "PReSS eNTeR",
                                35,
                                31,
                                47,
                                {{" [", " ] "}, {"  [", "] "}, {" [ ", " ]"}, {"[ ", "  ]"}},
                                {"08", "08", "08", "08"},
                                {},
                                10},
                      StyleCase{"Dots",
                                2,
                                "[   ] PReSS eNTeR [   ]",
                                29,
                                30,
                                48,
                                {{"\xFA  ", "  \xFA"},
                                 {"\xF9  ", "  \xF9"},
                                 {"\xFE  ", "  \xFE"},
                                 {"\xF9  ", "  \xF9"},
                                 {"\xFA  ", "  \xFA"},
                                 {" \xFA ", " \xFA "},
                                 {"  \xFA", "\xFA  "},
                                 {"  \xF9", "\xF9  "},
                                 {"  \xFE", "\xFE  "},
                                 {"  \xF9", "\xF9  "},
                                 {"  \xFA", "\xFA  "},
                                 {" \xFA ", " \xFA "}},
                                {"08", "07", "0F", "07", "08"},
                                {{2, 5}, {8, 5}},
                                5},
                      StyleCase{"Rings",
                                3,
                                "[   ] PReSS eNTeR [   ]",
                                29,
                                30,
                                48,
                                {{"\xFA  ", "  \xFA"},
                                 {"o  ", "  o"},
                                 {"O  ", "  O"},
                                 {"o  ", "  o"},
                                 {"\xFA  ", "  \xFA"},
                                 {" \xFA ", " \xFA "},
                                 {"  \xFA", "\xFA  "},
                                 {"  o", "o  "},
                                 {"  O", "O  "},
                                 {"  o", "o  "},
                                 {"  \xFA", "\xFA  "},
                                 {" \xFA ", " \xFA "}},
                                {"08", "07", "0F", "07", "08"},
                                {{2, 5}, {8, 5}},
                                5},
                      StyleCase{"Sticks",
                                4,
                                "PReSS eNTeR",
                                35,
                                27,
                                47,
                                {{F[1], F[9]},
                                 {F[2], F[8]},
                                 {F[3], F[7]},
                                 {F[4], F[6]},
                                 {F[5], F[5]},
                                 {F[6], F[4]},
                                 {F[7], F[3]},
                                 {F[8], F[2]},
                                 {F[9], F[1]},
                                 {F[8], F[2]},
                                 {F[7], F[3]},
                                 {F[6], F[4]},
                                 {F[5], F[5]},
                                 {F[4], F[6]},
                                 {F[3], F[7]},
                                 {F[2], F[8]}},
                                {"0F", "07", "07", "08", "08", "08", "08", "08", "08", "08", "08",
                                 "08", "08", "08", "07", "07"},

                                {},
                                5}),
    [](const ::testing::TestParamInfo<StyleCase>& p) { return std::string(p.param.Name); });

// Checks the typed text twice over: as the bytes the caller receives and as the attributes left on
// the local screen.
TEST_F(AnimationsTest, ThePromptIsTypedInItsColours) {
    Session.ScreenLength = 24;
    Link.Deliver(1, {13});
    app::PlayPressEnterPrompt(1);
    // Only the start of the output is compared, since the animation's passes follow it. Bold with
    // 30 is attribute 08, bold with 37 is 0F, and 0;37 is plain 07.
    const std::string typed = "\x1B[23;35H\x1B[1;30m\x1B[37mP\x1B[0;37mR\x1B[1;30meSS "
                              "\x1B[37me\x1B[0;37mN\x1B[1;30mTeR\x1B[23;31H [\x1B[23;47H ] ";
    EXPECT_EQ(Received().substr(0, typed.size()), typed);
    std::string attributes;
    for (int column = 35; column <= 45; ++column) {
        attributes +=
            Hex(console::Screen.Image.Row(23)[static_cast<std::size_t>(column - 1)].Attribute);
    }
    // Two digits a letter: P is 0F, R is 07, "eSS" and the blank are 08, then e is 0F, N is 07 and
    // "TeR" is 08.
    EXPECT_EQ(attributes, "0F07080808080F07080808");

    console::ClearWindow();
    // The poll count runs on from the first prompt, so Enter is timed relative to it and is there
    // at the second prompt's first poll.
    Link.Deliver(Link.Polls + 1, {13});
    app::PlayPressEnterPrompt(2);
    attributes.clear();
    for (int column = 29; column <= 51; ++column) {
        attributes +=
            Hex(console::Screen.Image.Row(23)[static_cast<std::size_t>(column - 1)].Attribute);
    }
    // Style 2 starts at column 29, so the first six cells are the left brackets with the blank
    // after them, and the words begin at the seventh, column 35.
    EXPECT_EQ(attributes.substr(0, 2 * 6), "080808080808");
    // The eleven cells of the words have the same colours as in style 1.
    EXPECT_EQ(attributes.substr(2 * 6, 2 * 11), "0F0708080808"
                                                "0F0708"
                                                "0808");
}

TEST_F(AnimationsTest, ThePromptRowFollowsTheScreenLength) {
    // The expected rows fit the screen length less one, held between 1 and 48: 24 gives 23, 60
    // gives 48 instead of 59, and 0 gives 1.
    for (const auto& [length, row] : std::vector<std::pair<int, int>>{{24, 23}, {60, 48}, {0, 1}}) {
        Session.ScreenLength = static_cast<std::uint16_t>(length);
        // Emptied for each length, so that the comparison starts at this prompt's first bytes.
        Link.Sent.clear();
        Link.Deliver(Link.Polls + 1, {13});
        app::PlayPressEnterPrompt(4);
        // Style 4 types its text from column 35, so this move must come first.
        const std::string move = "\x1B[" + std::to_string(row) + ";35H";
        EXPECT_EQ(Received().substr(0, move.size()), move) << length;
    }
}

TEST_F(AnimationsTest, OtherKeysAreDroppedAndEnterEndsThePrompt) {
    Session.ScreenLength = 24;
    // Three keys that are not Enter are ready at the first poll and are taken one a pass. Enter
    // comes later, with another key right behind it to show where the prompt stops reading.
    Link.Deliver(1, {'x', ' ', 27});
    Link.Deliver(8, {13, 'y'});
    app::PlayPressEnterPrompt(1);
    // Three passes for the three dropped keys, then Enter; the key after Enter stays.
    ASSERT_TRUE(door::KeyAvailable());
    EXPECT_EQ(door::GetKey(), 'y');
}

// Does without the fixture: the pick needs no session, only a clock, which the test moves by hand.
TEST(Animations, EachStyleIsEquallyLikely) {
    FrameClock clock;
    platform::Host.Time = &clock;
    std::map<int, int> count;
    for (int i = 0; i < 4000; ++i) {
        // The clock moves on before each pick, by steps that differ by a few microseconds, so that
        // successive picks do not see evenly spaced times.
        clock.now += std::chrono::microseconds(15000 + i % 7);
        ++count[app::PickPromptStyle()];
    }
    // The clock is a local variable, so the pointer has to go before it does. This comes ahead of
    // the checks because a failed ASSERT returns from the test at once.
    platform::Host.Time = nullptr;
    // A style enters the map when it is first picked, so four entries mean that four different
    // styles came up.
    ASSERT_EQ(count.size(), 4U);
    for (const auto& [style, n] : count) {
        EXPECT_GE(style, 1);
        EXPECT_LE(style, 4);
        // An even split of 4000 picks is 1000 for each style; the bounds allow 150 either way.
        EXPECT_GT(n, 850) << style;
        EXPECT_LT(n, 1150) << style;
    }
}

class LogoutRows : public AnimationsTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogoutRows, FlashLineShrinkAndDot) {
    // The parameter is the row the animation should use: 11 on a screen of 25 lines, 24 on one of
    // 50.
    Session.ScreenLength = static_cast<std::uint16_t>(GetParam() == 11 ? 25 : 50);
    Frames.Row = GetParam();
    // Something on the screen for the flash to wipe out.
    console::WriteText("picture");
    app::LogoutAnimation();
    const auto& f = Frames.Frames;
    // Three opening waits (the pause, the flash, the full line), 39 steps of the shrinking line
    // and 4 of the dot: 46 frames.
    ASSERT_EQ(f.size(), 3U + 39U + 4U);
    EXPECT_EQ(f[0].Units, 20);
    EXPECT_EQ(f[1].Units, 15);
    std::string grey;
    for (int i = 0; i < 80; ++i) {
        grey += "77";
    }
    EXPECT_EQ(f[1].Attributes, grey); // the flash: the whole row light grey
    EXPECT_EQ(f[2].Units, 10);
    // The line covers columns 1 to 79, not the last one, which gives it a true middle at column
    // 40.
    EXPECT_EQ(f[2].Text, std::string(79, '\xC4'));
    // The line loses one cell at each end per step, so step i leaves columns i + 1 to 79 - i: step
    // 1 shows 2 to 78, and step 39 only column 40. The frames for these steps are 3 to 41.
    for (int i = 1; i <= 39; ++i) {
        const auto& frame = f[static_cast<std::size_t>(2 + i)];
        EXPECT_EQ(frame.Units, 1);
        std::string expected(80, ' ');
        for (int column = i + 1; column < 80 - i; ++column) {
            expected[static_cast<std::size_t>(column - 1)] = '\xC4';
        }
        while (!expected.empty() && expected.back() == ' ') {
            expected.pop_back();
        }
        EXPECT_EQ(frame.Text, expected) << i;
    }
    // The dot takes the place of the line's last cell, brightens to 0F and fades to 08 over frames
    // 42 to 45.
    const std::vector<std::string> dot{"07", "0F", "07", "08"};
    for (std::size_t i = 0; i < dot.size(); ++i) {
        const auto& frame = f[42 + i];
        EXPECT_EQ(frame.Units, 15);
        EXPECT_EQ(frame.Text, std::string(39, ' ') + "\xFA");
        // Column 40 is at offset 39 * 2 = 78.
        EXPECT_EQ(frame.Attributes.substr(78, 2), dot[i]);
    }
    // The dot goes black after its last wait, so no frame holds this state and the screen itself
    // is read.
    EXPECT_EQ(Hex(console::Screen.Image.Row(GetParam())[39].Attribute), "00");
    // The caller gets the flash as two clears: the first with a grey background fills the screen
    // with grey, the second with a black one empties it.
    const std::string flash = "\x1B[37;47m\x1B[2J\x1B[H\x1B[37;40m\x1B[2J\x1B[H";
    EXPECT_EQ(Received().substr(0, flash.size()), flash);
}

// The animation reads no keys; a caller gone during it ends the run at its next delay, and the
// one gone during its last frame before the door goes on.
TEST_F(AnimationsTest, ACallerGoneDuringTheLogoutAnimationIsALostCarrier) {
    // The two cases are a loss during the full line, with delays still to come, and one during
    // frame 46, the last, after which no delay is left to notice it.
    for (const std::size_t goneAfter : {std::size_t{3}, std::size_t{3 + 39 + 4}}) {
        // Screen, frames and link start afresh in each round; the frame count below depends on it.
        console::InitConsole();
        Frames.Frames.clear();
        Link.Lost = false;
        // The callback holds goneAfter by reference, so each round installs its own before the
        // animation starts.
        Frames.AfterFrame = [&](std::size_t frames) {
            if (frames == goneAfter) {
                Link.Lost = true;
            }
        };
        // Stays empty if the animation returns normally, which then fails the comparison with 6.
        std::optional<int> code;
        try {
            app::LogoutAnimation();
        } catch (const platform::ProgramExit& exit) {
            code = exit.Code;
        }
        EXPECT_EQ(code, 6) << goneAfter;
        // No frame may follow the loss: 3 in the first case, 46 in the second.
        EXPECT_EQ(Frames.Frames.size(), goneAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Logout, LogoutRows, ::testing::Values(11, 24),
                         [](const ::testing::TestParamInfo<int>& p) {
                             // gtest needs a distinct name of letters and digits for each case:
                             // Row11 and Row24.
                             return "Row" + std::to_string(p.param);
                         });

} // namespace
