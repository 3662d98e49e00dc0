/*
 * Tests how the sysop's screen is chosen, opened and given up on a POSIX terminal. A table checks
 * ChooseLocalScreen on plain facts; the fixtures then drive SysopScreens through Open, CallerKnown
 * and Finish, first with a terminal path that cannot be opened, then with a pseudo-terminal whose
 * master side the test reads. With a stdio link on a terminal, Open leaves the screen undecided
 * until CallerKnown says whether the caller is remote. Drawing is judged by feeding the drained
 * bytes to a terminal emulator, and reports by the lines in the MemoryLog.
 */
#include "platform/posix/TtySetup.h"

#include "tests/doubles/MemoryLog.h"
#include "tests/doubles/RecordingKeys.h"
#include "tests/support/Spawn.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::LinkKind;
using platform::LocalKind;
using posix::LocalPlan;

// One row of the table: Local, Link, StdioTerminal and ControllingTerminal go into the choice,
// Plan and Path are what must come out. An empty StdioTerminal stands for standard streams that
// are not on a terminal.
struct ChoiceCase {
    const char* Name;
    LocalKind Local;
    LinkKind Link;
    std::string StdioTerminal;
    bool ControllingTerminal;
    LocalPlan Plan;
    std::string Path;
};

// Test names show the case's name, not its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.Name;
}

class LocalChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LocalChoiceTest, ChoosesTheSysopsTerminal) {
    const ChoiceCase& c = GetParam();
    platform::LocalSetting local;
    local.Kind = c.Local;
    // The path differs from the /dev/pts/1 used for the standard streams in the table, so a choice
    // that mixes up the two fails.
    local.Path = c.Local == LocalKind::TtyPath ? "/dev/pts/7" : "";
    const auto choice = posix::ChooseLocalScreen(
        local, c.Link, posix::TerminalFacts{c.StdioTerminal, c.ControllingTerminal, {}});
    EXPECT_EQ(choice.Plan, c.Plan);
    EXPECT_EQ(choice.Path, c.Path);
    // Only a setting that asks for a terminal outright makes it required; Auto and None must leave
    // Required false.
    EXPECT_EQ(choice.Required, c.Local == LocalKind::Tty || c.Local == LocalKind::TtyPath);
}

// The Auto rows differ by who else uses the terminal. With a Telnet link the terminal is free, so
// /dev/tty is taken at once; with a stdio link on /dev/pts/1 the caller may be sitting there, so
// the plan is AfterExitInfo and keeps that path; with stdio on pipes the controlling terminal is
// free again.
const ChoiceCase Choices[] = {
    {"NoneIsHeadless", LocalKind::None, LinkKind::None, "/dev/pts/1", true, LocalPlan::None, ""},
    {"TtyIsTheControllingTerminal", LocalKind::Tty, LinkKind::Stdio, "/dev/pts/1", true,
     LocalPlan::Tty, "/dev/tty"},
    {"TtyPathAsGiven", LocalKind::TtyPath, LinkKind::Stdio, "", false, LocalPlan::Tty,
     "/dev/pts/7"},
    {"AutoWithOtherLinkTakesTheTerminal", LocalKind::Auto, LinkKind::Telnet, "/dev/pts/1", true,
     LocalPlan::Tty, "/dev/tty"},
    {"AutoWithoutTerminalIsHeadless", LocalKind::Auto, LinkKind::Fd, "", false, LocalPlan::None,
     ""},
    {"AutoStdioOnTerminalWaitsForExitInfo", LocalKind::Auto, LinkKind::Stdio, "/dev/pts/1", true,
     LocalPlan::AfterExitInfo, "/dev/pts/1"},
    {"AutoStdioOnPipesTakesTheControllingTerminal", LocalKind::Auto, LinkKind::Stdio, "", true,
     LocalPlan::Tty, "/dev/tty"},
};

// The last argument names each test after its case instead of its index. GoogleTest wants these
// names unique and made of letters, digits and underscores, so a new case's Name must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Local, LocalChoiceTest, testing::ValuesIn(Choices),
                         [](const testing::TestParamInfo<ChoiceCase>& p) {
                             return std::string(p.param.Name);
                         });

using doubles::MemoryLog;

// A stdio link on a terminal: the terminal waits for EXITINFO.BBS.
class WaitingScreens : public testing::Test {
protected:
    void SetUp() override {
        settings.Local.Kind = LocalKind::Auto;
        settings.Link.Kind = LinkKind::Stdio;
        std::string error;
        // Open has to succeed although a test below expects this same path to fail: while the
        // screen waits, the terminal is not opened and no trouble with it is reported.
        ASSERT_TRUE(
            screens.Open(settings, posix::TerminalFacts{"/dev/pts/99", true, {}}, log, error))
            << error;
        ASSERT_TRUE(screens.Waiting());
        // Every row is blanked first, so that only the two rows written below can account for
        // lines in the log.
        for (auto& line : screen.Lines) {
            line.fill(base::Cell{' ', 7});
        }
        const std::string text = "! Please set RA-Environment-Variable";
        for (std::size_t i = 0; i < text.size(); ++i) {
            screen.Row(1)[i].Char = static_cast<std::uint8_t>(text[i]);
        }
        // 0xFE is the small square of code page 437. The log is expected to hold it as the UTF-8
        // character, which shows that the bytes are converted on the way.
        screen.Row(2)[0].Char = 0xFE;
    }

    platform::Settings settings;
    // Declared before the screens and so destroyed after them, which keeps the log alive for as
    // long as the object it was handed to.
    MemoryLog log;
    posix::SysopScreens screens;
    base::ScreenImage screen;
};

TEST_F(WaitingScreens, ARunThatEndsBeforeTheDecisionLogsItsLocalMessages) {
    // CallerKnown was never called, so Finish is the last chance to show these messages. The blank
    // rows give no lines and trailing blanks are dropped: 2 written rows make exactly 2 lines.
    screens.Finish(screen);
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"local: ! Please set RA-Environment-Variable",
                                                   "local: ■"}));
}

TEST_F(WaitingScreens, ARemoteCallerKeepsTheTerminal) {
    screens.CallerKnown(true);
    EXPECT_FALSE(screens.Waiting());
    // The image still holds its two messages here, so a Finish that ignored the decision would
    // bring the log to 3 lines.
    screens.Finish(screen);
    ASSERT_EQ(log.Lines.size(), 1U) << "the screen is not logged once decided";
    EXPECT_NE(log.Lines[0].find("headless"), std::string::npos);
}

TEST_F(WaitingScreens, ALocalSessionWhoseTerminalCannotBeOpenedHasNoScreen) {
    screens.CallerKnown(false);
    EXPECT_FALSE(screens.Waiting());
    ASSERT_EQ(log.Lines.size(), 1U);
    EXPECT_NE(log.Lines[0].find("/dev/pts/99"), std::string::npos) << log.Lines[0];
    const std::string problem = screens.ScreenProblem();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The text after the path is left open.
    EXPECT_EQ(problem.rfind("! NO LOCAL SCREEN: a local session, and cannot open the local "
                            "terminal /dev/pts/99",
                            0),
              0U)
        << problem;
}

TEST(SysopScreensOpen, ATerminalThatIsNoTerminalIsABadSetting) {
    platform::Settings settings;
    settings.Local.Kind = LocalKind::TtyPath;
    settings.Local.Path = "/dev/null";
    MemoryLog log;
    posix::SysopScreens screens;
    std::string error;
    // Unlike the waiting case, a terminal named in the settings is tried inside Open, so a wrong
    // one stops the start with an error. /dev/null can be opened but is no terminal, which sets
    // this apart from a path that does not exist.
    EXPECT_FALSE(screens.Open(settings, posix::TerminalFacts{}, log, error));
    EXPECT_EQ(error, "the local screen /dev/null is not a terminal");
}

} // namespace

namespace {

// A pseudo-terminal standing in for the terminal on the door's standard streams.
class PseudoTerminal {
public:
    PseudoTerminal() : master(support::OpenPseudoTerminal(SlaveName)) {
        if (master >= 0) {
            // The size matches the 25 by 80 default of VirtualTerminal, so that rows drawn here
            // land on the same rows there.
            winsize size{};
            size.ws_row = 25;
            size.ws_col = 80;
            ioctl(master, TIOCSWINSZ, &size);
        }
    }
    ~PseudoTerminal() { Close(); }
    // Closing the master is also how a test makes the terminal hang up. The descriptor is set to
    // -1 so that the destructor's second call does not close a number that may by then belong to
    // another file.
    void Close() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    // A copy would own the same descriptor, and both destructors would close it.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What the program wrote to the terminal so far.
    std::string Drain() const { return support::ReadAvailable(master, 50); }

    // Must stay declared before master: members are initialised in this order, and master's
    // initialiser writes the terminal's name into this string.
    std::string SlaveName;

private:
    int master;
};

// The sysop's terminal is a pseudo-terminal of type xterm; TERM is put back afterwards.
class SysopScreensOnATerminal : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty.SlaveName.empty());
        const char* term = std::getenv("TERM");
        // Copied at once, because the pointer from getenv may no longer be valid after the setenv
        // below.
        savedTerm = term != nullptr ? term : "";
        setenv("TERM", "xterm", 1);
        named.Local.Kind = LocalKind::TtyPath;
        named.Local.Path = pty.SlaveName;
    }
    void TearDown() override { setenv("TERM", savedTerm.c_str(), 1); }

    PseudoTerminal pty;
    platform::Settings named; // --local=tty:PATH with the pseudo-terminal
    MemoryLog log;
    std::string savedTerm;
};

TEST_F(SysopScreensOnATerminal, ALocalSessionGetsTheTerminalAndSeesWhatCameBefore) {
    platform::Settings settings;
    settings.Link.Kind = LinkKind::Stdio;
    support::VirtualTerminal shown;
    {
        posix::SysopScreens screens;
        std::string error;
        ASSERT_TRUE(
            screens.Open(settings, posix::TerminalFacts{pty.SlaveName, false, {}}, log, error));
        ASSERT_TRUE(screens.Waiting());

        // Written, and presented to nobody, before EXITINFO.BBS was read.
        base::ScreenImage screen;
        for (auto& line : screen.Lines) {
            line.fill(base::Cell{' ', 7});
        }
        // The last two bytes are code page 437's full block and dark shade, expected below as █
        // and ▓.
        const std::string text = "! EXITINFO.BBS NOT FOUND \xdb\xb2";
        for (std::size_t i = 0; i < text.size(); ++i) {
            screen.Row(3)[i] = base::Cell{static_cast<std::uint8_t>(text[i]), 0x0C};
        }
        screen.CursorRow = 4;
        screens.Local().Present(screen);
        EXPECT_EQ(pty.Drain(), "") << "nothing reaches the terminal before the decision";

        screens.CallerKnown(false);
        EXPECT_FALSE(screens.Waiting());
        // The image has not been touched since the first Present, yet all of it must be drawn now:
        // what was presented while waiting must not count as already shown.
        screens.Local().Present(screen);
        shown.Feed(pty.Drain());
        EXPECT_EQ(shown.Row(3), "! EXITINFO.BBS NOT FOUND █▓");
        EXPECT_EQ(shown.CursorRow(), 4);

        // A child program has the terminal: nothing is drawn; afterwards all of it again.
        screens.Local().Suspend();
        // Throws away whatever Suspend itself wrote, so that the next Drain sees only what Present
        // adds.
        pty.Drain();
        // Gives Present a reason to draw, so that silence can only come from the suspension.
        screen.MarkDirty(3);
        screens.Local().Present(screen);
        EXPECT_EQ(pty.Drain(), "");
        screens.Local().Resume();
        screens.Local().Present(screen);
        // A new emulator starts out blank, so row 3 can appear in it only if Resume led to a full
        // repaint.
        support::VirtualTerminal repainted;
        repainted.Feed(pty.Drain());
        EXPECT_EQ(repainted.Row(3), "! EXITINFO.BBS NOT FOUND █▓");
        screens.Finish(screen);
    }
    EXPECT_TRUE(log.Lines.empty()) << "decided: nothing for the log";
}

// After the first picture only the rows that changed go to the terminal again.
TEST_F(SysopScreensOnATerminal, OnlyChangedRowsAreDrawnAgain) {
    {
        posix::SysopScreens screens;
        std::string error;
        // A terminal named in the settings is opened right here; there is no waiting and no
        // CallerKnown in this test.
        ASSERT_TRUE(screens.Open(named, posix::TerminalFacts{}, log, error)) << error;
        base::ScreenImage screen;
        for (int r = 1; r <= screen.Rows; ++r) {
            const std::string text = "row " + std::to_string(r);
            auto cells = screen.Row(r);
            std::fill(cells.begin(), cells.end(), base::Cell{' ', 7});
            for (std::size_t i = 0; i < text.size(); ++i) {
                cells[i].Char = static_cast<std::uint8_t>(text[i]);
            }
        }
        screens.Local().Present(screen);
        // Drops the first full picture, leaving only the second one to be judged.
        pty.Drain();

        const std::string changed = "CHANGED";
        // The 7 letters cover all 6 characters of "row 10", so nothing of the old text is left in
        // the row.
        for (std::size_t i = 0; i < changed.size(); ++i) {
            screen.Row(10)[i].Char = static_cast<std::uint8_t>(changed[i]);
        }
        screen.MarkDirty(10);
        screen.MarkDirty(11); // marked, but the same as before
        screens.Local().Present(screen);
        // The emulator has not seen the first picture, so a row shows text only if it was sent
        // again. Row 10 must read CHANGED and the rest stay blank, row 11 included: being marked
        // is not enough, its cells must differ from what was drawn.
        support::VirtualTerminal fresh;
        fresh.Feed(pty.Drain());
        for (int r = 1; r <= screen.Rows; ++r) {
            EXPECT_EQ(fresh.Row(r), r == 10 ? "CHANGED" : "") << "row " << r;
        }
    }
}

// A terminal type that cannot draw the door's screen leaves a local session no screen; the door
// (when it opens the terminal) and --diagnose (asking without drawing) give the same reason.
TEST_F(SysopScreensOnATerminal, ATerminalTypeThatCannotDrawLeavesNoScreen) {
    const std::string setTerm = "; set TERM to the terminal's type (such as TERM=xterm-256color)";
    const struct {
        const char* Term;
        std::string Problem;
    } cases[] = {{"xterm", ""},
                 {"dumb", "terminal type 'dumb' cannot place the cursor" + setTerm},
                 {"no-such-terminal",
                  "unknown terminal type 'no-such-terminal' for the local screen" + setTerm},
                 {"", "TERM is not set, so the local terminal " + pty.SlaveName +
                          " cannot be drawn on" + setTerm}};
    platform::Settings settings;
    settings.Link.Kind = LinkKind::Stdio;
    const posix::TerminalFacts facts{pty.SlaveName, false, {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Term);
        setenv("TERM", c.Term, 1);
        // TerminalProblem gives the bare reason; LocalSessionProblem and ScreenProblem wrap the
        // same reason in the full message. For xterm all three are empty.
        EXPECT_EQ(posix::TerminalProblem(pty.SlaveName), c.Problem);
        const std::string expected =
            c.Problem.empty() ? ""
                              : "! NO LOCAL SCREEN: a local session, and " + c.Problem +
                                    "; give --sysop-socket=PATH to use the door from a monitor, "
                                    "or --local=none for a run without a sysop";
        EXPECT_EQ(posix::LocalSessionProblem(settings, facts), expected);
        posix::SysopScreens screens;
        std::string error;
        // Open succeeds even for a type that cannot draw, since the caller might be remote and
        // need no screen. The problem shows only after CallerKnown(false).
        ASSERT_TRUE(screens.Open(settings, facts, log, error)) << error;
        screens.CallerKnown(false);
        EXPECT_EQ(screens.ScreenProblem(), expected);
    }
    pty.Drain();
}

// The terminal of another user (the sysop ran the door through su or sudo): it is named as
// one the door may not open, and TERM is not the advice. Asked in a child that cannot open the
// terminal: one that runs as nobody when this test runs as root, else one whose terminal allows
// nobody.
TEST_F(SysopScreensOnATerminal, ATerminalTheDoorMayNotOpenIsReportedAsSuch) {
    platform::Settings settings;
    settings.Link.Kind = LinkKind::Stdio;
    const posix::TerminalFacts facts{pty.SlaveName, false, {}};
    // The child sends its answer back through this pipe, because a failed expectation in the child
    // would be lost to the test run in the parent.
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        // The group is changed first: once the user id is given up, the process may no longer
        // change its group. Root needs this way because file modes do not hold it back, while for
        // another user taking all modes away is enough.
        const bool denied = getuid() == 0 ? setgid(65534) == 0 && setuid(65534) == 0
                                          : chmod(pty.SlaveName.c_str(), 0) == 0;
        const std::string problem =
            denied ? posix::LocalSessionProblem(settings, facts) : "no way to deny it";
        (void)!write(answer[1], problem.data(), problem.size());
        // Leaves at once, without the destructors and exit handlers that belong to the parent's
        // copy of the test program.
        _exit(0);
    }
    // With the parent's own write end closed, the read below meets the end of the pipe when the
    // child exits instead of waiting out its 5 seconds.
    close(answer[1]);
    const std::string problem = support::ReadAvailable(answer[0], 5000);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(problem, "! NO LOCAL SCREEN: a local session, and cannot open the local terminal " +
                           pty.SlaveName +
                           ": Permission denied (the door's user may not use it: run the door as "
                           "the user the terminal belongs to, or name one the door's user may "
                           "use with --local=tty:DEVICE); give --sysop-socket=PATH to use the "
                           "door from a monitor, or --local=none for a run without a sysop");
    // The child's chmod changed the device itself, not a copy, so the owner's access is given back
    // here.
    chmod(pty.SlaveName.c_str(), 0620);
}

TEST_F(SysopScreensOnATerminal, ATerminalThatHangsUpIsNoLongerWaitedOn) {
    {
        posix::SysopScreens screens;
        std::string error;
        ASSERT_TRUE(screens.Open(named, posix::TerminalFacts{}, log, error)) << error;
        std::array<int, 4> fds{};
        EXPECT_EQ(screens.Local().InputDescriptors(fds), 1U);
        EXPECT_TRUE(screens.Local().SysopPresent());
        // With the master gone, the terminal side is hung up.
        pty.Close();
        doubles::RecordingKeys keys;
        // The hang-up is noticed while reading keys. From then on no descriptor may be offered for
        // waiting, since a hung-up one is always ready and would turn each wait into a busy loop.
        screens.Local().CollectKeys(keys);
        EXPECT_EQ(screens.Local().InputDescriptors(fds), 0U);
        EXPECT_FALSE(screens.Local().SysopPresent()) << "no sysop at a terminal that hung up";
        base::ScreenImage screen;
        // Drawing after the hang-up must be harmless and quiet: the log below still holds just one
        // line.
        screens.Local().Present(screen);
    }
    ASSERT_EQ(log.Lines.size(), 1U);
    EXPECT_NE(log.Lines[0].find("hung up"), std::string::npos);
}

} // namespace
