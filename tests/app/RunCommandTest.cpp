/*
 * Runs real shell commands through RunCommand and checks the command line it builds, what it reads
 * back afterwards, what it tells the sysop, and how the screen and the caller's link are lent out
 * and returned. The fixture lays out a node directory and points the global Host at a real process
 * runner and a log kept in memory. Later tests replace Host.Link, and one Host.Local, with objects
 * of their own. Such a test must put the fixture's double back before its object dies, since Host
 * holds plain pointers.
 */
#include "app/Lightbar.h"

#include "app/Settings.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/posix/Links.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"
#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace {

using door::Session;

// Commands run for real through /bin/sh in the node directory; the settings are read again after.
class RunCommandTest : public support::DoorTest {
protected:
    // The base set-up comes first, because what follows writes into its Bbs and replaces parts of
    // its Host. The node has the files that are read again after a command, with 45 minutes left
    // as the value a command can change.
    void SetUp() override {
        DoorTest::SetUp();
        Bbs.MakeDir("TXT");
        Bbs.StandardNode({{"minutes", "45"}});
        Bbs.Write("MODEM.RA", tools::FieldList{{"comport", "1"}, {"speed", "38400"}});
        Bbs.WriteText("TREVLN!.CTL", "SubWindow=2\r\nAddsWindow=2\r\nMAIN=Only#NEWS\r\n");
        Session.HomeDir = door::AddBackslash(Bbs.Dir());
        platform::Host.Processes = &processes;
        // The commands get a short, known environment: a PATH on which the shell finds the
        // standard tools, and RA naming the temporary directory.
        SetEnvironment({"PATH=/usr/bin:/bin", "RA=" + Bbs.Dir()});
        platform::Host.Events = &log;
    }
    std::string Text(const std::string& name) { return support::ReadTextFile(Bbs.PathOf(name)); }
    // A row of the local screen (from 1) without its trailing blanks.
    static std::string RowText(int row) {
        std::string text = console::RowText(console::Screen.Image, row);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased and the row reads as "".
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // Host keeps a pointer to the runner and to the log, so both are members of the fixture and
    // live as long as the test body.
    posix::PosixProcessRunner processes;
    doubles::MemoryLog log;
};

struct TailCase {
    const char* Name;
    std::string Action;
    // Counted from 0, while the command is given the number counted from 1.
    std::uint8_t CommPort;
    std::string File; // what the command wrote, and where
    std::string Contents;
};

std::ostream& operator<<(std::ostream& out, const TailCase& c) {
    return out << c.Name;
}

class CommandTails : public RunCommandTest, public ::testing::WithParamInterface<TailCase> {};

// The action loses its first character, whatever it is, and gets CommPort + 1 put directly behind
// its last one. A trailing blank in the action therefore decides whether the number is a word of
// its own.
TEST_P(CommandTails, DropTheFirstCharacterAndJoinThePortNumber) {
    const TailCase& c = GetParam();
    Session.CommPort = c.CommPort;
    app::RunCommand(c.Action);
    std::string expected = c.Contents;
    // The temporary directory is not known when the cases are listed, so they write @RA@ and the
    // path is filled in here.
    if (const auto at = expected.find("@RA@"); at != std::string::npos) {
        expected.replace(at, 4, Bbs.Dir());
    }
    EXPECT_EQ(Text(c.File), expected);
}

// For port 0, ">args " becomes ">args 1": printf repeats its format for the extra argument and
// writes "[go][1]" to args. Without the blank it becomes ">args1", so the number ends up in the
// file name and the output is "[go]".
INSTANTIATE_TEST_SUITE_P(
    RunCommand, CommandTails,
    ::testing::Values(TailCase{"TrailingBlankMakesTheNumberAnArgument", "@printf '[%s]' go >args ",
                               0, "args", "[go][1]"},
                      TailCase{"NoTrailingBlankJoinsTheNumberToTheLastWord",
                               "@printf '[%s]' go >args", 0, "args1", "[go]"},
                      TailCase{"TheThirdPort", "@printf '[%s]' go >args ", 2, "args", "[go][3]"},
                      TailCase{"AnyFirstCharacterIsDropped", "!printf '[%s]' \"$RA\" >args ", 0,
                               "args", "[@RA@][1]"}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(RunCommandTest, TheSettingsAreReadAgainAndTheStatusLineComesBackSoon) {
    Bbs.Write("new/EXITINFO.BBS", [] {
        auto fields = support::TypicalCaller();
        fields.push_back({"minutes", "12"});
        return fields;
    }());
    Session.StatusTick = 7;
    // The closing ": " takes the number as an argument of the shell's do-nothing command, which
    // keeps it away from cp. Other tests end their commands in the same way.
    app::RunCommand("@cp new/EXITINFO.BBS EXITINFO.BBS; : ");
    EXPECT_EQ(Session.TimeLeft, 12);
    // The tick goes from 7 to 162 after a command that ran, where one that could not be run leaves
    // it at 0.
    EXPECT_EQ(Session.StatusTick, 162);
}

struct FailedCase {
    const char* Name;
    std::string Action;
    std::string LogLine;
    std::string Notice; // on the status line's first row, for the sysop alone
};

std::ostream& operator<<(std::ostream& out, const FailedCase& c) {
    return out << c.Name;
}

class FailedCommands : public RunCommandTest, public ::testing::WithParamInterface<FailedCase> {};

// The caller sees nothing of it; the sysop reads it on the status line until its next regular
// redraw, which the notice puts off by a whole period; the menu's window is untouched.
TEST_P(FailedCommands, AreLoggedAndShownOnTheStatusLineAlone) {
    const FailedCase& c = GetParam();
    Session.StatusLineOn = 1;
    Session.RemoteActive = 1;
    const int rows = console::DisplayRows();
    // A word in the menu's window, to be found unchanged when the notice has been drawn.
    console::GoToXY(1, 1);
    console::WriteText("menu");
    app::RunCommand(c.Action);
    // Queued output would not show in Sent yet, so it is flushed before Sent is expected to be
    // empty.
    Link.Flush();
    EXPECT_TRUE(Link.Sent.empty()) << std::string(Link.Sent.begin(), Link.Sent.end());
    ASSERT_FALSE(log.Lines.empty());
    EXPECT_EQ(log.Lines.back(), c.LogLine);
    EXPECT_EQ(RowText(rows - 1), c.Notice);
    EXPECT_EQ(RowText(1), "menu");
    EXPECT_EQ(Session.StatusTick, 0);
}

// 127 and 126 are the shell's own codes for a command it cannot find and for one it finds but
// cannot execute, here the control file, which is plain text. The "1" at the end of each notice is
// the port number behind the action's trailing blank.
INSTANTIATE_TEST_SUITE_P(
    RunCommand, FailedCommands,
    ::testing::Values(FailedCase{"NotFound", "@no-such-program-here ",
                                 "command ended, exit code 127",
                                 "Command not found (exit code 127): no-such-program-here 1"},
                      FailedCase{"NotExecutable", "@./TREVLN!.CTL ", "command ended, exit code 126",
                                 "Command not run (exit code 126): ./TREVLN!.CTL 1"}),
    [](const auto& param) { return std::string(param.param.Name); });

// The shell leaves at "exit 3" and never reaches the ":". The code is logged, but as it is neither
// 126 nor 127 the status row stays blank and the tick is 162, as after a success.
TEST_F(RunCommandTest, ACommandThatEndsWithAnotherCodeShowsNothing) {
    Session.StatusLineOn = 1;
    const int rows = console::DisplayRows();
    app::RunCommand("@exit 3; : ");
    EXPECT_EQ(log.Lines.back(), "command ended, exit code 3");
    EXPECT_EQ(RowText(rows - 1), "");
    EXPECT_EQ(Session.StatusTick, 162);
}

// Records the order in which the sysop's screen and the caller's link are handed over and back.
struct Handover {
    std::vector<std::string> Steps;
};

// Records the two calls that give up and regain the terminal; the other calls do nothing.
class SteppingAsideFrontend final : public platform::Frontend {
public:
    explicit SteppingAsideFrontend(Handover& h) : handover(h) {}
    void Present(base::ScreenImage&) override {}
    void CollectKeys(platform::KeySink&) override {}
    void Tone(int) override {}
    void Silence() override {}
    void Suspend() override { handover.Steps.push_back("screen aside"); }
    void Resume() override { handover.Steps.push_back("screen back"); }

private:
    // A reference to the list that LendingLink writes to as well, so the steps of both stand in
    // the order in which they really came.
    Handover& handover;
};

class LendingLink final : public platform::LinkDriver {
public:
    explicit LendingLink(Handover& h) : handover(h) {}
    [[nodiscard]] bool Init() override { return true; }
    void SetLine(std::uint8_t) override {}
    void Transmit(std::span<const std::uint8_t>) override {}
    void Flush() override { handover.Steps.push_back("flush"); }
    [[nodiscard]] platform::LineStatus Status() override { return {false, true}; }
    [[nodiscard]] std::uint8_t Receive() override { return 0; }
    void DropDtr() override {}
    // The empty LentLink carries nothing for the child, which is enough for a command that does
    // not write to the caller.
    [[nodiscard]] platform::LentLink LendToChild() override {
        handover.Steps.push_back("link lent");
        return {};
    }
    void TakeBackFromChild() override { handover.Steps.push_back("link back"); }

private:
    Handover& handover;
};

// Output already queued has to leave before the link is lent, or it could mix with the command's
// own. Screen and link come back in the reverse of the order in which they were given up.
TEST_F(RunCommandTest, TheScreenStepsAsideBeforeTheLinkIsLentAndComesBackAfter) {
    Handover handover;
    SteppingAsideFrontend screen(handover);
    LendingLink link(handover);
    platform::Host.Local = &screen;
    platform::Host.Link = &link;
    // The output is appended, so a command run twice would leave two lines in the file.
    app::RunCommand("@echo ran >>steps; : ");
    platform::Host.Local = &Local;
    platform::Host.Link = &Link;
    EXPECT_EQ(Text("steps"), "ran\n");
    const std::vector<std::string> expected{"flush", "screen aside", "link lent", "link back",
                                            "screen back"};
    EXPECT_EQ(handover.Steps, expected);
}

TEST_F(RunCommandTest, ASocketLinkStaysOpenForTheCommandAndIsNamedByItsNumber) {
    int pair[2];
    // Both ends are close-on-exec. The command can use pair[0] just because the door keeps it open
    // for the child on purpose.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string error;
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    platform::Host.Link = link.get();
    Session.RemoteActive = 1;
    door::SendString("door:");
    // The number joins the redirection: the command writes to the caller's socket itself.
    app::RunCommand("@printf 'door %s:' \"$0\" >&");
    char buffer[64] = {};
    // A limit of two seconds makes a command that wrote nothing fail the test instead of hanging
    // it. One read is enough, as the command has ended and both texts are in the socket.
    pollfd p{pair[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    const ssize_t n = read(pair[1], buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    // "door:" was queued by the door and must come first. The rest is the command's, with $0 being
    // the /bin/sh that ran it.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "door:door /bin/sh:");
    EXPECT_EQ(log.Lines.front(), "command: printf 'door %s:' \"$0\" >&" + std::to_string(pair[0]));
    // Host must stop pointing at the link before the link is destroyed; the descriptors are closed
    // last, when nothing uses them.
    platform::Host.Link = &Link;
    link.reset();
    close(pair[0]);
    close(pair[1]);
}

// A descriptor the door left without close-on-exec reaches no process of the command's, down to
// the command's own children: only the standard streams and the caller's socket do.
TEST_F(RunCommandTest, TheCommandsChildrenHoldNoDescriptorOfTheDoorsButTheCallersSocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Opened without O_CLOEXEC on purpose, so that it would pass into the child if the runner did
    // not hold it back.
    const int leaked = open(Bbs.PathOf("TREVLN!.CTL").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    std::string error;
    auto link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
    ASSERT_TRUE(link) << error;
    platform::Host.Link = link.get();
    Session.RemoteActive = 1;
    // The inner shell is the door's grandchild; ls, its child, lists the shell's descriptors.
    app::RunCommand("@sh -c 'ls /proc/$$/fd; :' >fds; : ");
    std::set<int> held;
    std::istringstream listed(Text("fds"));
    for (int fd = 0; listed >> fd;) {
        held.insert(fd);
    }
    // A set, because ls sorts names as text and would put 10 before 2.
    EXPECT_EQ(held, (std::set<int>{0, 1, 2, pair[0]})) << Text("fds");
    platform::Host.Link = &Link;
    link.reset();
    close(leaked);
    close(pair[0]);
    close(pair[1]);
}

// The slave side of a pseudo-terminal plays the serial port. The inner block ends the link's life
// before the master is closed.
TEST_F(RunCommandTest, ASerialCallerIsNamedByItsPortAndGetsTheLineBackAsTheDoorSetIt) {
    std::string slaveName;
    const int master = support::OpenPseudoTerminal(slaveName);
    ASSERT_GE(master, 0);
    {
        std::string error;
        auto link = posix::OpenSerialLink(slaveName, error);
        ASSERT_TRUE(link) << error;
        link->SetLine(door::LineCode(38400, 8, 'N', 1));
        platform::Host.Link = link.get();
        Session.RemoteActive = 1;
        Session.CommPort = 1;
        termios before{};
        // A second descriptor on the same terminal reads its modes from outside the link. O_NOCTTY
        // keeps it from becoming the controlling terminal of the test.
        const int look = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_EQ(tcgetattr(look, &before), 0);
        ASSERT_EQ(before.c_lflag & ECHO, 0U);
        app::RunCommand("@stty -F " + slaveName + " echo; stty -F " + slaveName +
                        " -a >seen; printf '[%s]' >port ");
        // stty writes "-echo" when echo is off, so the blank in front is what tells the two apart.
        EXPECT_NE(Text("seen").find(" echo "), std::string::npos); // the command's own way
        // The file holds "[2]": CommPort 1 is the second port. One character is skipped and stoi
        // stops at the bracket.
        const int descriptorTail = std::stoi(Text("port").substr(1));
        EXPECT_EQ(descriptorTail, 2); // COM2, not a descriptor
        termios after{};
        ASSERT_EQ(tcgetattr(look, &after), 0);
        EXPECT_EQ(after.c_lflag & ECHO, 0U);
        EXPECT_EQ(cfgetospeed(&after), B38400);
        close(look);
        platform::Host.Link = &Link;
    }
    close(master);
}

TEST_F(RunCommandTest, AStdioCallerOnATerminalGetsItInTheHostsModeAndRawAgainAfter) {
    std::string slaveName;
    const int master = support::OpenPseudoTerminal(slaveName);
    ASSERT_GE(master, 0);
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    // The terminal must start in line mode, or finding that mode inside the command would prove
    // nothing.
    ASSERT_NE(cooked.c_lflag & ICANON, 0U);
    {
        std::string error;
        auto link = posix::OpenTerminalLink(slave, slave, error);
        ASSERT_TRUE(link) << error;
        platform::Host.Link = link.get();
        Session.RemoteActive = 1;
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        ASSERT_EQ(raw.c_lflag & ICANON, 0U);

        door::SendString("[door]");
        // stty has no -F here, so it reports on its standard input, which has to be the caller's
        // terminal.
        app::RunCommand("@stty -a >modes; printf '[child %s]' ");
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag & ICANON, 0U);
        platform::Host.Link = &Link;
    }
    const std::string modes = Text("modes");
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo"), std::string::npos);
    std::string got;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    // The master can hand the text over in pieces, so reading goes on until the command's last
    // word is seen or nothing comes for two seconds.
    while (got.find("[child 1]") == std::string::npos && poll(&p, 1, 2000) == 1) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    // What the door had queued reaches the caller before the command's own output.
    EXPECT_EQ(got, "[door][child 1]");
    close(slave);
    close(master);
}

} // namespace
