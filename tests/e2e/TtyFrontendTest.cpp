// The terminal frontend on a real terminal: a tmux pane running the probe and the door.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using e2e::Quote;

class TtyFrontendTest : public testing::Test {
protected:
    void SetUp() override {
        bbs.WriteText("screen.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\nSMILE \x01\x02\x03 "
                                    "\x1b[2J\x07 TAIL\r\n");
    }
    // The pane records the terminal's settings before and after the program, and its exit code.
    [[nodiscard]] std::string Framed(const std::string& program) const {
        return "cd " + Quote(bbs.Dir()) + " && stty -a > before.txt; " + program +
               "; echo EXIT=$?; stty -a > after.tmp; mv after.tmp after.txt; exec sleep 600";
    }
    [[nodiscard]] std::string Probe(const std::string& options,
                                    const std::string& file = "screen.txt") const {
        return std::string(TREVOLAN_PROBE_BINARY) + " --local=tty " + options + " " + file;
    }
    void ExpectTerminalRestored() const {
        ASSERT_TRUE(e2e::WaitUntil([&] { return bbs.Exists("after.txt"); }));
        const std::string before = e2e::ReadFile(bbs.PathOf("before.txt"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(e2e::ReadFile(bbs.PathOf("after.txt")), before);
    }

    support::TempBbs bbs;
};

TEST_F(TtyFrontendTest, ShowsTheScreenModelAndDeliversPcKeyCodes) {
    e2e::Tmux tmux(Framed(Probe("")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    const std::string pane = tmux.Capture();
    EXPECT_NE(pane.find("BLOCKS █░▒▓ END"), std::string::npos) << pane;
    // Control bytes in the text are glyphs (BEL is a tone); the escape did not clear the screen.
    EXPECT_NE(pane.find("SMILE ☺☻♥ ←[2J TAIL"), std::string::npos) << pane;
    EXPECT_NE(pane.find("probe pid"), std::string::npos) << pane;

    tmux.SendKeys({"a"});
    ASSERT_TRUE(tmux.WaitFor("keys: 97")) << tmux.Capture();
    tmux.SendKeys({"M-x"});
    ASSERT_TRUE(tmux.WaitFor("keys: 97 0 45")) << tmux.Capture();
    tmux.SendKeys({"Up", "F1", "PPage", "NPage", "End", "DC", "BSpace", "Escape"});
    ASSERT_TRUE(tmux.WaitFor("keys: 97 0 45 0 72 0 59 0 73 0 81 0 79 0 83 8 27")) << tmux.Capture();

    // The keys line is yellow on blue (attribute 1E): bright as bold, or as a bright colour.
    const std::string coloured = tmux.Capture(true);
    EXPECT_TRUE(std::regex_search(coloured, std::regex("\x1b\\[[0-9;]*(33|93)[0-9;]*m[^\n]*keys:")))
        << coloured;
    EXPECT_TRUE(std::regex_search(coloured, std::regex("\x1b\\[[0-9;]*44[0-9;]*m[^\n]*keys:")))
        << coloured;

    tmux.SendKeys({"q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    ExpectTerminalRestored();
    // The last screen stays in view after the program has given the terminal back.
    EXPECT_NE(tmux.Capture().find("BLOCKS █░▒▓ END"), std::string::npos) << tmux.Capture();
}

// Alt-J's shell runs on this terminal with the terminal in its normal mode, and the door's screen
// comes back whole when it ends.
TEST_F(TtyFrontendTest, TheSysopShellRunsHereAndTheScreenComesBack) {
    bbs.WriteText("shell", "#!/bin/sh\nPS1='shell> ' exec /bin/sh -i\n");
    ASSERT_EQ(chmod(bbs.PathOf("shell").c_str(), 0755), 0);
    // No control glyphs: redrawn through the output path, they would act again.
    bbs.WriteText("plain.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\n");
    e2e::Tmux tmux(Framed("COMSPEC=" + Quote(bbs.PathOf("shell")) + " " + Probe("", "plain.txt")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    tmux.SendKeys({"M-j"});
    ASSERT_TRUE(tmux.WaitFor("shell>")) << tmux.Capture();
    // The door's notice is there before the shell's prompt, on the screen the shell runs on.
    const std::string shell = tmux.Capture();
    EXPECT_LT(shell.find("\u25A0 Shelling to DOS..."), shell.find("shell>")) << shell;
    // Line editing and echo are the terminal's again: the shell reads a whole line.
    tmux.SendKeys({"echo ran-$((6*7))", "Enter"});
    ASSERT_TRUE(tmux.WaitFor("ran-42")) << tmux.Capture();
    tmux.SendKeys({"exit", "Enter"});
    ASSERT_TRUE(tmux.WaitFor("back:")) << tmux.Capture();
    const std::string pane = tmux.Capture();
    EXPECT_NE(pane.find("BLOCKS █░▒▓ END"), std::string::npos) << pane;
    EXPECT_NE(pane.find("keys:back:"), std::string::npos) << "at the cursor it had: " << pane;
    EXPECT_EQ(pane.find("ran-42"), std::string::npos) << "the shell's output is painted over";
    tmux.SendKeys({"a"});
    ASSERT_TRUE(tmux.WaitFor("keys:back: 97")) << tmux.Capture();
    tmux.SendKeys({"q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    ExpectTerminalRestored();
}

// Alt-C at the terminal opens the chat; inside it Alt-J runs the shell here and the chat's
// screen comes back with what was typed; Esc gives the door's screen back.
TEST_F(TtyFrontendTest, TheSysopChatsAndShellsFromTheChat) {
    bbs.WriteText("shell", "#!/bin/sh\nPS1='shell> ' exec /bin/sh -i\n");
    ASSERT_EQ(chmod(bbs.PathOf("shell").c_str(), 0755), 0);
    bbs.WriteText("plain.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\n");
    e2e::Tmux tmux(
        Framed("COMSPEC=" + Quote(bbs.PathOf("shell")) + " " + Probe("-chat", "plain.txt")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    tmux.SendKeys({"M-c"});
    ASSERT_TRUE(tmux.WaitFor("Press Ctrl + R to re-draw screen")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find(" ■ SYSOP"), std::string::npos) << tmux.Capture();
    tmux.SendKeys({"hello from the sysop"});
    ASSERT_TRUE(tmux.WaitFor("hello from the sysop")) << tmux.Capture();
    tmux.SendKeys({"M-j"});
    ASSERT_TRUE(tmux.WaitFor("shell>")) << tmux.Capture();
    tmux.SendKeys({"exit", "Enter"});
    ASSERT_TRUE(tmux.WaitFor(" ■ USER")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("hello from the sysop")) << "redrawn: " << tmux.Capture();
    tmux.SendKeys({"!"});
    ASSERT_TRUE(tmux.WaitFor("hello from the sysop!")) << tmux.Capture();
    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(tmux.WaitFor("keys:chatted:")) << tmux.Capture();
    const std::string pane = tmux.Capture();
    EXPECT_NE(pane.find("BLOCKS █░▒▓ END"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("SYSOP"), std::string::npos) << "the chat is painted over: " << pane;
    tmux.SendKeys({"q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    ExpectTerminalRestored();
}

// The keys of a PC keyboard as tmux types them (xterm's sequences), group by group.
TEST_F(TtyFrontendTest, EveryKeyArrivesAsItsPcCode) {
    struct KeyGroup {
        std::vector<std::string> Keys;
        std::string Codes;
    };
    const KeyGroup groups[] = {
        {{"Tab", "Enter", "C-a", "C-z", "Z"}, " 9 13 1 26 90"},
        {{"Down", "Left", "Right", "Home", "IC"}, " 0 80 0 75 0 77 0 71 0 82"},
        {{"F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"},
         " 0 60 0 61 0 62 0 63 0 64 0 65 0 66 0 67 0 68"},
        // ESC and the letter, all in one go (Alt-J would start the shell).
        {{"M-a", "M-b", "M-c", "M-d", "M-e", "M-f", "M-g", "M-h", "M-i",
          "M-k", "M-l", "M-m", "M-n", "M-o", "M-p", "M-q", "M-r", "M-s",
          "M-t", "M-u", "M-v", "M-w", "M-x", "M-y", "M-z", "M-O", "M-["},
         " 0 30 0 48 0 46 0 32 0 18 0 33 0 34 0 35 0 23 0 37 0 38 0 50 0 49 0 24 0 25 0 16 0 19 0 "
         "31 0 20 0 22 0 47 0 17 0 45 0 21 0 44 0 24 0 26"},
        // A meta key that sets the eighth bit: Alt-A, Alt-X, and Alt-H, whose byte could begin a
        // UTF-8 character until the pause after it.
        {{"-H", "e1", "f8", "c8"}, " 0 30 0 45 0 35"},
    };
    e2e::Tmux tmux(Framed(Probe("")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    std::string shown = "keys:";
    for (const KeyGroup& group : groups) {
        tmux.SendKeys(group.Keys);
        shown += group.Codes;
        ASSERT_TRUE(tmux.WaitForFlat(shown)) << group.Codes << "\n" << tmux.Capture();
    }
    tmux.SendKeys({"q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    ExpectTerminalRestored();
}

TEST_F(TtyFrontendTest, CtrlCIsCtrlBreak) {
    e2e::Tmux tmux(Framed(Probe("")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    tmux.SendKeys({"C-c"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=255")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("keys:^C"), std::string::npos) << tmux.Capture();
    ExpectTerminalRestored();
}

// Termination and hang-up end the run as a lost carrier, an interrupt as Ctrl-Break; each way the
// terminal gets its old mode back and the monitor socket goes.
TEST_F(TtyFrontendTest, SignalsGiveTheTerminalBack) {
    const struct {
        int Signal;
        const char* Exit;
    } cases[] = {{SIGTERM, "EXIT=6"}, {SIGHUP, "EXIT=6"}, {SIGINT, "EXIT=255"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Exit + std::string(" after signal ") + std::to_string(c.Signal));
        e2e::Tmux tmux(Framed(Probe("--sysop-socket=sysop.sock")));
        ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
        ASSERT_TRUE(bbs.Exists("sysop.sock"));
        std::smatch match;
        const std::string pane = tmux.Capture();
        ASSERT_TRUE(std::regex_search(pane, match, std::regex("probe pid ([0-9]+)"))) << pane;
        ASSERT_EQ(kill(std::stoi(match[1].str()), c.Signal), 0);
        ASSERT_TRUE(tmux.WaitFor(c.Exit)) << tmux.Capture();
        ExpectTerminalRestored();
        EXPECT_FALSE(bbs.Exists("sysop.sock"));
        std::remove(bbs.PathOf("after.txt").c_str());
    }
}

// The caller's link loses its carrier: the run ends with exit code 6, the terminal back as it was
// and the last screen left in view.
TEST_F(TtyFrontendTest, ALostCarrierGivesTheTerminalBack) {
    ASSERT_EQ(mkfifo(bbs.PathOf("caller").c_str(), 0600), 0);
    e2e::Tmux tmux(Framed(Probe("--link=stdio") + " < caller > caller.out"));
    int caller = -1;
    ASSERT_TRUE(e2e::WaitUntil([&] {
        caller = open(bbs.PathOf("caller").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return caller >= 0;
    }));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    ASSERT_EQ(write(caller, "A", 1), 1);
    ASSERT_TRUE(tmux.WaitFor("keys: caller 65")) << tmux.Capture();
    close(caller);
    ASSERT_TRUE(tmux.WaitFor("EXIT=6")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("■ Carrier lost!"), std::string::npos) << tmux.Capture();
    ExpectTerminalRestored();
}

// The pane's row (from 1) as the terminal shows it.
std::string PaneRow(const e2e::Tmux& tmux, int row) {
    const std::string text = tmux.Capture();
    std::size_t start = 0;
    for (int r = 1; r < row && start != std::string::npos; ++r) {
        start = text.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    return start == std::string::npos ? std::string{}
                                      : text.substr(start, text.find('\n', start) - start);
}

// 50 rows on shorter terminals: the body cropped, and the screen's last two rows (the status
// line's) always at the terminal's bottom; what is missing goes to the log, and on the terminal
// only to a row below the screen, where it hides nothing. A resize shows more or less at once.
TEST_F(TtyFrontendTest, AShorterTerminalCropsTheBodyAndKeepsTheLastTwoRowsInView) {
    std::string rows;
    for (int r = 2; r <= 49; ++r) {
        rows += "row " + std::to_string(r) + "\r\n";
    }
    bbs.WriteText("rows.txt", rows); // "keys:" comes on row 50
    e2e::Tmux tmux(Framed(Probe("--log=probe.log -50", "rows.txt")), 80, 24);
    ASSERT_TRUE(tmux.WaitFor("row 22")) << tmux.Capture();
    ASSERT_TRUE(e2e::WaitUntil([&] { return tmux.LastRow() == "keys:"; })) << tmux.Capture();
    EXPECT_EQ(PaneRow(tmux, 23), "row 49") << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("row 23"), std::string::npos) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("showing"), std::string::npos) << tmux.Capture();
    tmux.SendKeys({"a"}); // the cursor's row is drawn where it is shown
    ASSERT_TRUE(e2e::WaitUntil([&] { return tmux.LastRow() == "keys: 97"; })) << tmux.Capture();

    tmux.Resize(80, 50);
    ASSERT_TRUE(tmux.WaitFor("row 40")) << tmux.Capture();
    EXPECT_EQ(tmux.LastRow(), "keys: 97") << tmux.Capture();

    const struct {
        int Columns, Rows;
        const char* LastBodyRow;
        const char* FirstCropped;
    } sizes[] = {{60, 30, "row 28", "row 29"}, {80, 3, "probe pid", "row 2"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.Rows);
        tmux.Resize(size.Columns, size.Rows);
        ASSERT_TRUE(e2e::WaitUntil([&] {
            return PaneRow(tmux, size.Rows - 2).starts_with(size.LastBodyRow) &&
                   tmux.LastRow() == "keys: 97";
        })) << tmux.Capture();
        EXPECT_EQ(PaneRow(tmux, size.Rows - 1), "row 49") << tmux.Capture();
        EXPECT_EQ(tmux.Capture().find(std::string(size.FirstCropped) + "\n"), std::string::npos)
            << tmux.Capture();
    }
    // Narrower than the screen with rows to spare: the notice in the first row below it, as
    // long a form as fits.
    tmux.Resize(40, 52);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return tmux.LastRow() == "showing 40x50 of the 80x50 screen";
    })) << tmux.Capture();
    EXPECT_EQ(PaneRow(tmux, 50), "keys: 97") << tmux.Capture();

    // A tone is the terminal's bell.
    EXPECT_EQ(tmux.Format("#{window_bell_flag}"), "0");
    tmux.SendKeys({"b"});
    EXPECT_TRUE(e2e::WaitUntil([&] { return tmux.Format("#{window_bell_flag}") == "1"; }));
    tmux.Resize(80, 24); // the size the terminal had before, for the comparison of its settings
    // The door's own repaint, not the terminal's reflow of what it showed.
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return PaneRow(tmux, 22) == "row 22" && tmux.LastRow() == "keys: 97 98";
    })) << tmux.Capture();
    tmux.SendKeys({"q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    const std::string log = e2e::ReadFile(bbs.PathOf("probe.log"));
    EXPECT_NE(log.find("local terminal 80x24: showing 80x24 of the 80x50 screen: rows 1-22 and "
                       "49-50, the status line's, at the bottom"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("local terminal 40x52: showing 40x50 of the 80x50 screen\n"),
              std::string::npos)
        << log;
    ExpectTerminalRestored();
}

// Every foreground on every background, blink too, drawn through the renderer, on terminals with
// 8 colours and 64 colour pairs (bright as bold) and with 256 colours.
TEST_F(TtyFrontendTest, EveryPcColourOnEveryKindOfColourTerminal) {
    constexpr std::array<char, 8> ansi = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string screen;
    for (int b = 0; b < 8; ++b) {
        for (int f = 0; f < 16; ++f) {
            screen += std::string("\x1b[0;3") + ansi[static_cast<std::size_t>(f & 7)] + ";4" +
                      ansi[static_cast<std::size_t>(b)] + (f > 7 ? ";1" : "") + "mX";
        }
        screen += "\x1b[0m\r\n";
    }
    screen += "\x1b[0;5;37;44mB\x1b[0m\r\n";
    bbs.WriteText("colours.ans", screen);
    for (const std::string term : {"screen", "linux", "xterm", "tmux-256color"}) {
        SCOPED_TRACE(term);
        e2e::Tmux tmux(Framed("TERM=" + term + " " + Probe("-ansi", "colours.ans")));
        ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
        std::string pane = tmux.Capture(true);
        pane.pop_back(); // the last row's line end would scroll the emulated terminal
        support::VirtualTerminal shown;
        for (std::size_t at = 0; (at = pane.find('\n', at)) != std::string::npos; at += 2) {
            pane.replace(at, 1, "\r\n");
        }
        shown.Feed(pane);
        EXPECT_EQ(shown.AttributeAt(1, 1), "07") << "white on black, not the terminal's own";
        for (int b = 0; b < 8; ++b) {
            for (int f = 0; f < 16; ++f) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", b * 16 + f);
                EXPECT_EQ(shown.AttributeAt(f + 1, b + 2), hex) << "row " << b + 2;
            }
        }
        EXPECT_EQ(shown.AttributeAt(1, 10), "97");
        tmux.SendKeys({"q"});
        ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
        ExpectTerminalRestored();
        std::remove(bbs.PathOf("after.txt").c_str());
    }
}

// The door itself: its start-up messages on the terminal, and still there after it ends.
TEST_F(TtyFrontendTest, TheDoorShowsItsStartUpMessages) {
    bbs.Write("CONFIG.RA", tools::FieldList{{"textfiles", "TXT\\"}, {"userbase", ""}});
    for (const std::string local : {"--local=tty", "--local=auto"}) {
        SCOPED_TRACE(local);
        e2e::Tmux tmux(
            Framed("RA=" + Quote(bbs.Dir()) + " " + TREVOLAN_BINARY + " --link=none " + local));
        ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Capture();
        const std::string pane = tmux.Capture();
        EXPECT_NE(pane.find("! EXITINFO.BBS NOT FOUND"), std::string::npos) << pane;
        EXPECT_NE(pane.find("Errorlevel 1"), std::string::npos) << pane;
        EXPECT_NE(pane.find("EXIT=1"), std::string::npos) << pane;
        ExpectTerminalRestored();
        std::remove(bbs.PathOf("after.txt").c_str());
    }
}

// A stdio link on a terminal with no caller on line: the sysop gets the terminal once
// EXITINFO.BBS has been read, and sees what was written before.
TEST_F(TtyFrontendTest, AutoWithAStdioLinkGivesALocalSessionTheTerminal) {
    bbs.Write("CONFIG.RA", tools::FieldList{{"textfiles", "TXT\\"}, {"userbase", ""}});
    e2e::Tmux tmux(Framed("RA=" + Quote(bbs.Dir()) + " " + TREVOLAN_BINARY +
                          " --link=stdio --local=auto --log=door.log"));
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Capture();
    const std::string pane = tmux.Capture();
    if (pane.find("is not available in this build") != std::string::npos) {
        GTEST_SKIP() << "no stdio link in this build";
    }
    EXPECT_NE(pane.find("! EXITINFO.BBS NOT FOUND"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Errorlevel 1"), std::string::npos) << pane;
    ExpectTerminalRestored();
}

} // namespace

namespace {

// A terminal that cannot place the cursor: a bad setting when named, headless under auto.
TEST_F(TtyFrontendTest, ATerminalThatCannotPlaceTheCursor) {
    bbs.Write("CONFIG.RA", tools::FieldList{{"textfiles", "TXT\\"}, {"userbase", ""}});
    e2e::Tmux tmux(Framed("TERM=dumb " + Probe("") + "; RA=" + Quote(bbs.Dir()) + " TERM=dumb " +
                          TREVOLAN_BINARY + " --link=none --local=auto --log=door.log"));
    ASSERT_TRUE(tmux.WaitFor("EXIT=1")) << tmux.Capture();
    const std::string pane = tmux.Capture();
    EXPECT_NE(pane.find("probe: terminal type 'dumb' cannot place the cursor"), std::string::npos)
        << pane;
    const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
    EXPECT_NE(log.find("going on headless"), std::string::npos) << log;
    EXPECT_NE(log.find("fatal error 1"), std::string::npos) << log;
    ExpectTerminalRestored();
}

} // namespace
