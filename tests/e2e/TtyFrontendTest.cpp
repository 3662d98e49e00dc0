// The terminal frontend on a real terminal: a tmux pane running the probe and the door.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>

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

TEST_F(TtyFrontendTest, CtrlCIsCtrlBreak) {
    e2e::Tmux tmux(Framed(Probe("")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    tmux.SendKeys({"C-c"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=255")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("keys:^C"), std::string::npos) << tmux.Capture();
    ExpectTerminalRestored();
}

TEST_F(TtyFrontendTest, SigtermGivesTheTerminalBack) {
    e2e::Tmux tmux(Framed(Probe("")));
    ASSERT_TRUE(tmux.WaitFor("keys:")) << tmux.Capture();
    std::smatch match;
    const std::string pane = tmux.Capture();
    ASSERT_TRUE(std::regex_search(pane, match, std::regex("probe pid ([0-9]+)"))) << pane;
    ASSERT_EQ(kill(std::stoi(match[1].str()), SIGTERM), 0);
    ASSERT_TRUE(tmux.WaitFor("EXIT=6")) << tmux.Capture();
    ExpectTerminalRestored();
}

TEST_F(TtyFrontendTest, FiftyRowsOnASmallerTerminalShowWhatFitsAndATonePingsTheBell) {
    bbs.WriteText("plain.txt", "BLOCKS \xdb\xb0\xb1\xb2 END\r\n");
    e2e::Tmux tmux(Framed(Probe("--log=probe.log -50", "plain.txt")), 80, 24);
    ASSERT_TRUE(tmux.WaitFor("BLOCKS █░▒▓ END")) << tmux.Capture();
    // A tone is the terminal's bell.
    EXPECT_EQ(tmux.Format("#{window_bell_flag}"), "0");
    tmux.SendKeys({"b"});
    EXPECT_TRUE(e2e::WaitUntil([&] { return tmux.Format("#{window_bell_flag}") == "1"; }));
    tmux.SendKeys({"a", "q"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
    EXPECT_NE(
        e2e::ReadFile(bbs.PathOf("probe.log")).find("only 80x24 of the 80x50 screen is shown"),
        std::string::npos)
        << e2e::ReadFile(bbs.PathOf("probe.log"));
    ExpectTerminalRestored();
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
