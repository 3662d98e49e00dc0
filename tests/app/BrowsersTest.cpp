#include "tests/app/MenuRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using menus::Down;
using menus::Enter;
using menus::Escape;
using menus::MenuRun;
using menus::Pad;
using menus::Up;

// n adverts named "Board 01" to "Board n".
void UseAdverts(MenuRun& run, int adverts, std::uint8_t window) {
    run.Control.AdvertsTable = {};
    for (int i = 1; i <= adverts; ++i) {
        menus::AddEntry(run.Control.AdvertsTable,
                        std::string(i < 10 ? "Board 0" : "Board ") + std::to_string(i),
                        "AD" + std::to_string(i));
    }
    run.Control.AddsWindow = window;
}

// Every character drawn right after a cursor move to (column, row), in order: the frames.
std::string DrawnAt(const std::string& sent, int column, int row) {
    const std::string move = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    std::string drawn;
    for (std::size_t at = sent.find(move); at != std::string::npos; at = sent.find(move, at + 1)) {
        const std::size_t next = at + move.size();
        if (next < sent.size() && sent[next] != '\x1b') {
            drawn.push_back(sent[next]);
        }
    }
    return drawn;
}

// The text drawn after the last cursor move to (column, row), colour changes skipped.
std::string LastTextAt(const std::string& sent, int column, int row) {
    const std::string move = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    std::size_t at = sent.rfind(move);
    if (at == std::string::npos) {
        return "<no move>";
    }
    at += move.size();
    std::string text;
    while (at < sent.size()) {
        if (sent[at] == '\x1b') {
            const std::size_t end = sent.find_first_of("mH", at);
            if (end == std::string::npos || sent[end] != 'm') {
                break;
            }
            at = end + 1;
            continue;
        }
        text.push_back(sent[at++]);
    }
    return text;
}

TEST(Browsers, FiveAdvertsInAWindowOfTwoPageAndWrap) {
    MenuRun run;
    UseAdverts(run, 5, 2);
    for (const auto& key : {Down, Down, Up, Up, Up, Escape}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run({"/A"}), 0);

    EXPECT_EQ(run.CallerRowBefore(0, 3), Pad(20, "Board 01"));
    EXPECT_EQ(run.CallerAttributeBefore(0, 20, 3), "1E");
    EXPECT_EQ(run.CallerRowBefore(0, 4), Pad(20, "Board 02"));
    EXPECT_EQ(run.CallerAttributeBefore(0, 20, 4), "0B");
    // Down from entry 2 to entry 3 turns to page 1.
    EXPECT_EQ(run.CallerRowBefore(2, 3), Pad(20, "Board 03"));
    EXPECT_EQ(run.CallerAttributeBefore(2, 20, 3), "1E");
    EXPECT_EQ(run.CallerRowBefore(2, 4), Pad(20, "Board 04"));
    EXPECT_EQ(run.CallerAttributeBefore(2, 20, 4), "0B");
    // Up from entry 1 wraps to entry 5 on page 2, whose second row is blank.
    EXPECT_EQ(run.CallerRowBefore(4, 3), Pad(20, "Board 01"));
    EXPECT_EQ(run.CallerRowBefore(5, 3), Pad(20, "Board 05"));
    EXPECT_EQ(run.CallerAttributeBefore(5, 20, 3), "1E");
    EXPECT_EQ(run.CallerRowBefore(5, 4), "");
    // The blank slot is as wide as the first label.
    EXPECT_EQ(LastTextAt(run.SentBetween(4, 5), 20, 4), std::string(8, ' '));
}

TEST(Browsers, NineteenAdvertsInAWindowOfSixteen) {
    MenuRun run;
    UseAdverts(run, 19, 16);
    run.Link.Type(Up);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    EXPECT_EQ(run.CallerRowBefore(1, 3), Pad(20, "Board 17"));
    EXPECT_EQ(run.CallerRowBefore(1, 5), Pad(20, "Board 19"));
    EXPECT_EQ(run.CallerAttributeBefore(1, 20, 5), "1E");
    for (int row = 6; row <= 18; ++row) {
        EXPECT_EQ(run.CallerRowBefore(1, row), "") << "row " << row;
    }
    EXPECT_EQ(run.CallerRowBefore(0, 18), Pad(20, "Board 16"));
}

TEST(Browsers, AFirstLabelThatIsEmptyBlanksNothing) {
    MenuRun run;
    run.Control.AdvertsTable = {};
    menus::AddEntry(run.Control.AdvertsTable, "", "AD1");
    menus::AddEntry(run.Control.AdvertsTable, "Second", "AD2");
    menus::AddEntry(run.Control.AdvertsTable, "Third", "AD3");
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    EXPECT_EQ(LastTextAt(run.SentBefore(0), 20, 3), "");
    EXPECT_EQ(run.CallerRowBefore(0, 4), Pad(20, "Second"));
}

TEST(Browsers, AnimationFramesStayForSpeedPassesInACycleOfTwelve) {
    MenuRun run;
    UseAdverts(run, 3, 2);
    run.Control.AnimateSpeed = 3;
    run.Control.AnimateLeft = "abcd";
    run.Control.AnimateRight = "ABCD";
    // Passes 1 to 40 (of two delay units each) without a key.
    run.Link.GapTime = std::chrono::milliseconds(40 * 30 + 10);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    // Frame 1 at pass 1, then a new frame every third pass.
    EXPECT_EQ(DrawnAt(run.SentBefore(0), 19, 3), "abcdabcdabcdab");
    EXPECT_EQ(DrawnAt(run.SentBefore(0), 20 + 8, 3), "ABCDABCDABCDAB");
}

TEST(Browsers, AfterAMoveTheCurrentFrameIsDrawnAtOnceAtTheNewRowAndTheOldOneErased) {
    MenuRun run;
    UseAdverts(run, 3, 2);
    run.Control.AnimateSpeed = 3;
    run.Control.AnimateLeft = "abcd";
    run.Control.AnimateRight = "ABCD";
    // Down is read in pass 5: frames a (pass 1) and b (pass 4) drawn.
    run.Link.GapTime = std::chrono::milliseconds(4 * 30 + 10);
    run.Link.Type(Down);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    EXPECT_EQ(DrawnAt(run.SentBefore(0), 19, 3), "ab");
    const std::string afterMove = run.SentBetween(0, 1);
    // The old row loses both frames: a blank before the label and one after it.
    EXPECT_EQ(LastTextAt(afterMove, 19, 3), " Board 01 ");
    EXPECT_EQ(DrawnAt(afterMove, 19, 4).substr(0, 1), "b");
    EXPECT_EQ(run.CallerRowBefore(1, 3), Pad(20, "Board 01"));
}

// A table that a command left shorter keeps its old entries past Count: they are not drawn.
TEST(Browsers, EntriesPastTheCountAreBlank) {
    MenuRun run;
    run.Control.InfosTable.Count = 2; // "History" stays in the third place
    run.Control.SubWindow = 3;
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/B"}), 0);
    const int row = run.Control.SubY + 2;
    EXPECT_EQ(run.CallerRowBefore(0, row).find("History"), std::string::npos)
        << run.CallerRowBefore(0, row);
    EXPECT_NE(run.CallerRowBefore(0, row - 1).find("Other boards"), std::string::npos);
}

struct IdleCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::uint8_t Speed;
    std::string Leave; // the keys that end the run
    int Frames;        // drawn in the ten idle seconds
};

class IdleMenus : public ::testing::TestWithParam<IdleCase> {};

// Ten seconds between two keys: the caller gets only the animation's frames, and the door wakes
// for each frame and each status-line redraw (every 181 delay units), for nothing else.
TEST_P(IdleMenus, SendOnlyTheirFramesAndWakeOnlyForWhatTheyShow) {
    const IdleCase& c = GetParam();
    MenuRun run;
    UseAdverts(run, 3, 3);
    run.Control.AnimateSpeed = c.Speed;
    run.Control.AnimateLeft = "abcd";
    run.Control.AnimateRight = "ABCD";
    run.Clock.InputEvery = std::chrono::microseconds(0);
    std::vector<std::chrono::microseconds> waits;
    run.Clock.NextInput = [&] {
        waits.push_back(run.Clock.Now());
        return run.Link.NextArrival();
    };
    run.Link.GapTime = std::chrono::seconds(10);
    for (const std::string& key : {std::string("x"), std::string("x"), c.Leave}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(c.Arguments), 0);
    const std::string idle = run.SentBetween(0, 1);
    EXPECT_EQ(static_cast<int>(DrawnAt(idle, 19, 3).size()), c.Frames);
    // A frame is its two characters, each placed, and the cursor parked again.
    EXPECT_EQ(idle.size(), static_cast<std::size_t>(c.Frames) * (7 + 1 + 7 + 1 + 7));
    const auto from = std::chrono::seconds(10);
    const auto to = std::chrono::seconds(20);
    const auto inIdle =
        std::count_if(waits.begin(), waits.end(), [&](auto at) { return at >= from && at < to; });
    // One wake for each frame and each of the four redraws, and one for the key, unless it
    // comes at a frame's.
    EXPECT_GE(inIdle, c.Frames + 4);
    EXPECT_LE(inIdle, c.Frames + 4 + 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, IdleMenus,
                         ::testing::Values(IdleCase{"MainMenu", {}, 0, "8\r", 0},
                                           IdleCase{"StillAdverts", {"/A"}, 0, Escape, 0},
                                           // A frame every three passes of 30 ms.
                                           IdleCase{"AnimatedAdverts", {"/A"}, 3, Escape, 111}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(Browsers, AWindowAtColumnOneHasNoLeftFrame) {
    MenuRun run;
    UseAdverts(run, 3, 2);
    run.Control.AddsX = 1;
    run.Control.AnimateSpeed = 1;
    run.Control.AnimateLeft = "ab";
    run.Control.AnimateRight = "AB";
    run.Link.Type(Down);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    EXPECT_EQ(run.Sent().find(";0H"), std::string::npos);
    EXPECT_EQ(LastTextAt(run.SentBetween(0, 1), 1, 3), "Board 01 ");
    EXPECT_EQ(run.CallerRowBefore(1, 3), "Board 01");
    EXPECT_EQ(run.CallerRowBefore(1, 4).substr(0, 8), "Board 02");
}

TEST(Browsers, SpeedZeroDrawsNoFramesAndErasesNoFrameColumns) {
    MenuRun run;
    UseAdverts(run, 3, 2);
    run.Control.AnimateLeft = "abcd";
    run.Control.AnimateRight = "ABCD";
    run.Link.Type(Down);
    run.Link.Type(Up);
    run.Link.Type(Escape);
    EXPECT_EQ(run.Run({"/A"}), 0);
    for (int row : {3, 4}) {
        EXPECT_EQ(run.Sent().find("\x1b[" + std::to_string(row) + ";19H"), std::string::npos);
        EXPECT_EQ(run.Sent().find("Board 0" + std::to_string(row - 2) + " "), std::string::npos);
    }
}

TEST(Browsers, EnterShowsTheEntryAndRedrawsTheSamePage) {
    MenuRun run;
    UseAdverts(run, 5, 2);
    for (const auto& key : {Down, Down, Enter, Enter, Escape}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run({"/A"}), 0);
    // After the screen and its prompt, the window comes back on page 1 with entry 3 selected.
    EXPECT_EQ(run.CallerRowBefore(4, 3), Pad(20, "Board 03"));
    EXPECT_EQ(run.CallerAttributeBefore(4, 20, 3), "1E");
    EXPECT_NE(run.SentBetween(2, 3).find("\x1b[2J"), std::string::npos);
}

TEST(Browsers, AdvertsInsideTheInfosReturnToTheInfos) {
    MenuRun run;
    for (const auto& key : {Down, Enter, Escape, Escape}) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run({"/B"}), 0);
    // Enter on "Other boards" opens the adverts at their first entry.
    EXPECT_EQ(run.CallerRowBefore(2, 3), Pad(20, "Board One"));
    EXPECT_EQ(run.CallerAttributeBefore(2, 20, 3), "1E");
    // Their Escape brings the infos back, still on "Other boards".
    EXPECT_EQ(run.CallerRowBefore(3, 5), Pad(10, "Other boards"));
    EXPECT_EQ(run.CallerAttributeBefore(3, 10, 5), "1E");
    EXPECT_EQ(run.CallerAttributeBefore(3, 10, 4), "0B");
}

} // namespace
