// A sysop's hot-key in the middle of the caller's keys: the 0 it leaves is no key to the menus,
// the browsers and the prompt, so the caller's next key is the caller's own, never the second
// half of a NUL sequence.
#include "base/ScanCodes.h"
#include "door/Session.h"
#include "tests/app/MenuRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using menus::Down;
using menus::Enter;
using menus::Escape;
using menus::MenuRun;

struct ReaderCase {
    const char* Name;
    std::vector<std::string> Arguments;
    // The caller's keys; the first comes 100 ms after the sysop's PgUp, inside the wait for a
    // scan code that a NUL would start.
    std::vector<std::string> Typed;
    // What the caller must have been shown: the screen of the entry the keys chose.
    std::string Shown;
    std::string NotShown;
    int Code;
    std::string Menu; // the host menu left to, for the main menu's rows
};

std::ostream& operator<<(std::ostream& out, const ReaderCase& c) {
    return out << c.Name;
}

class HotKeyZero : public ::testing::TestWithParam<ReaderCase> {};

// "H" is 72, the up arrow's scan code: taken as one, it would move the lightbar up (wrapping to
// the last entry) and another entry's screen would be shown.
TEST_P(HotKeyZero, TheCallersNextKeyIsTheCallersOwn) {
    const ReaderCase& c = GetParam();
    MenuRun run;
    run.Bbs.WriteText("ONE.ANS", "first board");
    run.Bbs.WriteText("THREE.ANS", "third board");
    run.Bbs.WriteText("RULES.ANS", "house rules");
    run.Bbs.WriteText("HISTORY.ANS", "old history");
    run.Keyboard = doubles::ScriptedKeyboard({doubles::ExtendedKey(base::ScanPgUp, 1)});
    run.Clock.InputEvery = std::chrono::microseconds(0);
    run.Clock.NextInput = [&run] { return run.Link.NextArrival(); };
    run.Link.GapTime = std::chrono::milliseconds(100);
    for (const std::string& key : c.Typed) {
        run.Link.Type(key);
    }
    EXPECT_EQ(run.Run(c.Arguments), c.Code);
    if (!c.Shown.empty()) {
        EXPECT_NE(run.Sent().find(c.Shown), std::string::npos) << c.Shown;
    }
    if (!c.NotShown.empty()) {
        EXPECT_EQ(run.Sent().find(c.NotShown), std::string::npos) << c.NotShown;
    }
    if (!c.Menu.empty()) {
        EXPECT_EQ(run.ExitMenu(1), c.Menu);
    }
    EXPECT_TRUE(run.Log.Mentions("PgUp: time left 45 -> 46")) << "the hot-key acted";
    EXPECT_TRUE(run.Link.Finished()) << "every key of the caller's was read";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, HotKeyZero,
    ::testing::Values(
        // Adverts: Enter on the first entry, the prompt's Enter, then Escape.
        ReaderCase{"AdvertsBrowser",
                   {"/A"},
                   {"H", Enter, Enter, Escape},
                   "first board",
                   "third board",
                   0,
                   ""},
        ReaderCase{"InfosBrowser",
                   {"/B"},
                   {"H", Enter, Enter, Escape},
                   "house rules",
                   "old history",
                   0,
                   ""},
        // The main menu: three downs from the first entry reach the log-off entry; from the
        // last one (where "H" as up would put the lightbar) they reach the screen entry.
        ReaderCase{"MainMenu", {}, {"H", Down, Down, Down, Enter}, "", "", 0, "GOODBYE"},
        // The prompt after a screen: the hot-key there does not end it, the caller's Enter does.
        ReaderCase{"Prompt", {"/A"}, {Enter, "H", Enter, Escape}, "first board", "", 0, ""}),
    [](const auto& row) { return std::string(row.param.Name); });

} // namespace
