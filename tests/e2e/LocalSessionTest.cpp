// The door run by hand as a local session (no caller on line, speed 0): on a terminal it cannot
// draw on, with no terminal at all, and with the sysop's hot-keys on a real terminal, which must
// always be given back in the mode the sysop had.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using e2e::Quote;

class LocalSession : public testing::Test {
protected:
    void SetUp() override {
        bbs.Write("CONFIG.RA", {{"textfiles", "TXT\\"}, {"userbase", ""}});
        bbs.MakeDir("TXT");
        tools::FieldList caller = support::TypicalCaller();
        caller.insert(caller.end(), {{"baud", "0"}, {"userindex", "0"}});
        bbs.Write("EXITINFO.BBS", caller);
        bbs.Write("MODEM.RA", {{"comport", "1"}, {"speed", "38400"}});
        bbs.WriteRecords("USERS.BBS", {{{"name", "Joe Caller"}, {"security", "20"}}});
        bbs.WriteText("TREVLN!.CTL",
                      std::string(support::MinimalControlFile) + "MAIN=Bye#*LOGOUT\r\n");
    }
    // The door in the node, in a shell command.
    [[nodiscard]] std::string Door(const std::string& options = {}) const {
        return "RA=" + Quote(bbs.Dir()) + " " + TREVOLAN_BINARY + " " + options;
    }
    // The door alone in a process with no terminal, as a script or a daemon starts it.
    [[nodiscard]] e2e::Child Headless(const std::string& options, const std::string& out) const {
        return e2e::Child({"/bin/sh", "-c",
                           "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) + " exec " +
                               TREVOLAN_BINARY + " " + options},
                          bbs.PathOf(out), bbs.PathOf("err.txt"));
    }
    // A pane that keeps the terminal's settings before and after the command, how long it ran
    // in milliseconds, and its exit code.
    [[nodiscard]] std::string Framed(const std::string& command) const {
        return "cd " + Quote(bbs.Dir()) + " && stty -a > before.txt; start=$(date +%s%N); " +
               command +
               "; echo EXIT=$? MS=$((($(date +%s%N) - start) / 1000000)); stty -a > after.tmp; "
               "mv after.tmp after.txt; exec sleep 600";
    }
    void ExpectTerminalAsBefore(const std::string& file) const {
        ASSERT_TRUE(e2e::WaitUntil([&] { return bbs.Exists(file); })) << file;
        const std::string before = e2e::ReadFile(bbs.PathOf("before.txt"));
        EXPECT_NE(before.find("icanon"), std::string::npos) << before;
        EXPECT_EQ(e2e::ReadFile(bbs.PathOf(file)), before) << file;
    }

    support::TempBbs bbs;
};

// A terminal type that cannot place the cursor, or one terminfo does not know: the run ends at
// once, saying on the terminal why and what to set, and --diagnose says the same.
TEST_F(LocalSession, OnATerminalItCannotDrawOnEndsAtOnceSayingWhatToSet) {
    const struct {
        const char* Term;
        const char* Why;
    } cases[] = {{"dumb", "terminal type 'dumb' cannot place the cursor"},
                 {"no-such-terminal", "unknown terminal type 'no-such-terminal'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Term);
        const std::string term = std::string("TERM=") + c.Term + " ";
        e2e::Tmux tmux(Framed(term + Door() + "; " + term + Door("--diagnose > diagnosis.txt")));
        ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Capture();
        const std::string pane = tmux.Flat(); // the message runs over several rows
        EXPECT_NE(
            pane.find(std::string("trevolan: ! NO LOCAL SCREEN: a local session, and ") + c.Why),
            std::string::npos)
            << pane;
        EXPECT_NE(pane.find("set TERM to the terminal's type"), std::string::npos) << pane;
        EXPECT_NE(pane.find("(exit code 1)"), std::string::npos) << pane;
        std::smatch ran;
        ASSERT_TRUE(std::regex_search(pane, ran, std::regex("EXIT=1 MS=([0-9]+)"))) << pane;
        EXPECT_LT(std::stoi(ran[1].str()), 1000) << "within a second";
        const std::string diagnosis = e2e::ReadFile(bbs.PathOf("diagnosis.txt"));
        EXPECT_NE(diagnosis.find(std::string("the run stops: ! NO LOCAL SCREEN: a local session, "
                                             "and ") +
                                 c.Why),
                  std::string::npos)
            << diagnosis;
        EXPECT_NE(diagnosis.find("verdict: the door would stop"), std::string::npos) << diagnosis;
        ExpectTerminalAsBefore("after.txt");
        std::remove(bbs.PathOf("after.txt").c_str());
    }
}

// No terminal at all, as a script or a daemon starts it: the same at once, on standard error
// (a log or not, since no screen showed it), unless a headless run was asked for or a monitor
// can attach.
TEST_F(LocalSession, WithNoTerminalEndsAtOnceUnlessItCanBeWatched) {
    const struct {
        const char* Options;
        bool Ends;
    } cases[] = {{"", true},
                 {"--log=door.log", true},
                 {"--local=none --screen-dump=screen.txt", false},
                 {"--sysop-socket=sysop.sock", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        e2e::Child door = Headless(c.Options, "out.txt");
        ASSERT_TRUE(door.Started());
        if (c.Ends) {
            EXPECT_EQ(door.Wait(std::chrono::seconds(1)), 1) << "within a second";
            const std::string err = e2e::ReadFile(bbs.PathOf("err.txt"));
            EXPECT_NE(err.find("trevolan: ! NO LOCAL SCREEN: a local session, and no terminal "
                               "here"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("--sysop-socket=PATH"), std::string::npos) << err;
            e2e::Child diagnose = Headless("--diagnose", "diagnosis.txt");
            EXPECT_EQ(diagnose.Wait(), 1);
            const std::string diagnosis = e2e::ReadFile(bbs.PathOf("diagnosis.txt"));
            EXPECT_NE(diagnosis.find("the run stops: ! NO LOCAL SCREEN: a local session, and no "
                                     "terminal here"),
                      std::string::npos)
                << diagnosis;
        } else {
            EXPECT_EQ(door.Wait(std::chrono::milliseconds(1500)), -1) << "it keeps running";
            ASSERT_EQ(kill(door.Pid(), SIGTERM), 0);
            EXPECT_EQ(door.Wait(), 6);
        }
    }
}

// A key the control file spells wrong is said on the terminal once it is back, as --diagnose
// says it, when there is no log to say it in.
TEST_F(LocalSession, ARunWithoutALogSaysWhichControlFileLinesItPassedOver) {
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                     "Animatespeed=4\r\nMAIN=Bye#*LOGOUT\r\n");
    const std::string said = "\"Animatespeed=4\": no key the door knows (keys are case-sensitive: "
                             "AnimateSpeed=)";
    for (const std::string options : {"", "--log=door.log"}) {
        SCOPED_TRACE(options);
        e2e::Tmux tmux(Framed(Door(options)));
        ASSERT_TRUE(tmux.WaitFor("Security: 20")) << tmux.Capture();
        tmux.SendKeys({"M-x"});
        ASSERT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Capture();
        const std::string pane = tmux.Flat();
        const std::size_t at = pane.find("trevolan: control file " + bbs.PathOf("TREVLN!.CTL"));
        if (options.empty()) {
            EXPECT_NE(at, std::string::npos) << pane;
            EXPECT_NE(pane.find(said, at), std::string::npos) << pane;
            EXPECT_LT(pane.find("EXITING..."), at) << "below the door's last screen: " << pane;
        } else {
            EXPECT_EQ(at, std::string::npos) << pane;
            EXPECT_NE(e2e::ReadFile(bbs.PathOf("door.log")).find(said), std::string::npos);
        }
        ExpectTerminalAsBefore("after.txt");
        std::remove(bbs.PathOf("after.txt").c_str());
    }
}

// Each way out of a local session on the sysop's terminal gives it back as it was before the
// door started, with a line that says how it ended where the door's last screen does not (the
// hang-up clears it); the shell gets the terminal in that mode too, and the door has it raw
// again afterwards.
TEST_F(LocalSession, EveryHotKeyGivesTheTerminalBackAsItWas) {
    bbs.WriteText("shell", "#!/bin/sh\nstty -a > inshell.txt\n");
    ASSERT_EQ(chmod(bbs.PathOf("shell").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> Keys;
        const char* Exit;
        const char* Kept; // the line the terminal keeps
    } cases[] = {{{"M-h"}, "EXIT=0", "trevolan: the sysop hung up the caller (exit code 0)"},
                 {{"M-l"}, "EXIT=5", "YOU ARE LOCKED OUT OF THIS BBS!"},
                 {{"M-j"}, "EXIT=0", "EXITING..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys.front());
        e2e::Tmux tmux(Framed("COMSPEC=" + Quote(bbs.PathOf("shell")) + " " + Door()));
        ASSERT_TRUE(tmux.WaitFor("Security: 20")) << tmux.Capture();
        tmux.SendKeys(c.Keys);
        if (c.Keys.front() == "M-j") {
            ASSERT_TRUE(e2e::WaitUntil([&] {
                const std::string pane = tmux.Capture();
                return bbs.Exists("inshell.txt") && pane.find("Shelling") == std::string::npos &&
                       pane.find("Security: 20") != std::string::npos;
            })) << "the door's screen back: "
                << tmux.Capture();
            ExpectTerminalAsBefore("inshell.txt");
            const std::string door = e2e::Output({"stty", "-a", "-F", tmux.Format("#{pane_tty}")});
            EXPECT_NE(door.find("-icanon"), std::string::npos) << door;
            EXPECT_NE(door.find("-echo "), std::string::npos) << door;
            tmux.SendKeys({"M-x"});
        }
        ASSERT_TRUE(tmux.WaitFor(c.Exit)) << tmux.Capture();
        EXPECT_NE(tmux.Capture().find(c.Kept), std::string::npos) << tmux.Capture();
        ExpectTerminalAsBefore("after.txt");
        for (const char* file : {"after.txt", "inshell.txt"}) {
            std::remove(bbs.PathOf(file).c_str());
        }
    }
}

} // namespace
