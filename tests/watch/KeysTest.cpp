// The keys a browser's terminal sends, as the watch tool hands them to a door's monitor.
#include "tools/watch/Keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct BrowserKey {
    const char* Name;
    std::string Typed;   // what xterm.js hands the page for the key
    std::string Monitor; // the PC codes the door's monitor gets
};

// Extended keys go as 0 and the scan code.
std::string Extended(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}

class BrowserKeys : public testing::TestWithParam<BrowserKey> {};

TEST_P(BrowserKeys, BecomeThePcCodesOfTheMonitor) {
    const tools::MonitorKeys keys = tools::KeysFromBrowser(GetParam().Typed);
    EXPECT_EQ(keys.Bytes, GetParam().Monitor);
    EXPECT_FALSE(keys.LetGo);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserKeys,
    testing::Values(
        BrowserKey{"Letter", "a", "a"}, BrowserKey{"Enter", "\r", "\r"},
        BrowserKey{"BackspaceIsDel", "\x7f", "\b"}, BrowserKey{"Up", "\x1b[A", Extended(72)},
        BrowserKey{"Down", "\x1b[B", Extended(80)}, BrowserKey{"Left", "\x1b[D", Extended(75)},
        BrowserKey{"Right", "\x1b[C", Extended(77)}, BrowserKey{"Home", "\x1b[H", Extended(71)},
        BrowserKey{"End", "\x1b[F", Extended(79)}, BrowserKey{"PgUp", "\x1b[5~", Extended(73)},
        BrowserKey{"PgDn", "\x1b[6~", Extended(81)}, BrowserKey{"Delete", "\x1b[3~", Extended(83)},
        BrowserKey{"F1", "\x1bOP", Extended(59)}, BrowserKey{"F5", "\x1b[15~", Extended(63)},
        BrowserKey{"F12", "\x1b[24~", Extended(134)},
        BrowserKey{"CtrlUp", "\x1b[1;5A", Extended(141)},
        BrowserKey{"ShiftTab", "\x1b[Z", Extended(15)},
        BrowserKey{"AltC",
                   "\x1b"
                   "c",
                   Extended(46)},
        BrowserKey{"AltX", "\x1bx", Extended(45)},
        // A lone ESC at the end of a message was the Escape key, not a sequence
        // waiting for the next message.
        BrowserKey{"Escape", "\x1b", "\x1b"},
        BrowserKey{"CtrlCIsCtrlBreak", "\x03", std::string(2, '\0')},
        BrowserKey{"Utf8ToCodePage", "\xc3\xa9", "\x82"},
        BrowserKey{"NotInTheCodePage", "\xe2\x82\xac", ""},
        BrowserKey{"Paste", "hello there\r", "hello there\r"}),
    [](const testing::TestParamInfo<BrowserKey>& key) { return std::string(key.param.Name); });

TEST(BrowserKeys, CtrlRightBracketLetsGoOfTheNodeAndIsNotSent) {
    const tools::MonitorKeys keys = tools::KeysFromBrowser("ab\x1d"
                                                           "cd");
    EXPECT_TRUE(keys.LetGo);
    EXPECT_EQ(keys.Bytes, "ab");
}

TEST(HotKeyButtons, SendTheSysopsExtendedKeys) {
    const std::pair<const char*, int> buttons[] = {
        {"chat", 46},    {"security", 31}, {"time-up", 73}, {"time-down", 81},
        {"hang-up", 35}, {"lockout", 38},  {"exit", 45},
    };
    for (const auto& [name, scan] : buttons) {
        EXPECT_EQ(tools::HotKeyBytes(name), Extended(scan)) << name;
    }
    EXPECT_EQ(tools::HotKeyBytes("shell"), std::nullopt);
    EXPECT_EQ(tools::HotKeyBytes(""), std::nullopt);
}

} // namespace
