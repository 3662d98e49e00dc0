/*
 * These tests run a real child process on a real pseudo-terminal to check how the door hands the
 * local terminal to a shell and takes it back. A small script stands in for the command
 * interpreter: it reports on its standard output whether its streams are a terminal, and leaves
 * its arguments in a file. What the sysop sees is read from the master end, and what the caller
 * sees from the link, so text that reaches the wrong side is noticed.
 */
#include "door/SysopShell.h"

#include "console/Console.h"
#include "door/Session.h"
#include "launcher/LauncherState.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"
#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using door::Session;

using support::ScreenRow;

// The sysop's terminal: a real pseudo-terminal, and what the frontend saw of the hand-over.
class TerminalFrontend final : public platform::Frontend {
public:
    explicit TerminalFrontend(int terminal) : fd(terminal) {}
    void Present(base::ScreenImage&) override {}
    void CollectKeys(platform::KeySink&) override {}
    void Tone(int) override {}
    void Silence() override {}
    // The row is copied at the moment of the hand-over, because the screen may have changed by the
    // time the test can look.
    void Suspend() override {
        ++Suspends;
        FirstRowAtSuspend = ScreenRow(1);
    }
    void Resume() override { ++Resumes; }
    // The descriptor is only lent; the test fixture opens and closes it.
    [[nodiscard]] int TerminalDescriptor() const override { return fd; }

    int Suspends = 0;
    int Resumes = 0;
    std::string FirstRowAtSuspend;

private:
    int fd;
};

class SysopShellTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        std::string name;
        master = support::OpenPseudoTerminal(name);
        ASSERT_GE(master, 0);
        // O_NOCTTY keeps this from becoming the test process's controlling terminal. O_CLOEXEC
        // closes this descriptor in the child, so the script finds a terminal on its streams only
        // if the runner put it there.
        terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        platform::Host.Processes = &runner;
        // The shell says where its streams are and what it was given.
        Bbs.WriteText("shell", "#!/bin/sh\n"
                               "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo on-the-terminal\n"
                               "echo \"args:$*\" > ran.txt\n");
        // The script is started as a program, which needs the execute permission.
        chmod(Bbs.PathOf("shell").c_str(), 0755);
        SetEnvironment({"COMSPEC=" + Bbs.PathOf("shell")});
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
        Session.ScreenLength = 24;
    }
    void TearDown() override {
        close(terminal);
        close(master);
        DoorTest::TearDown();
    }

    // What reached the terminal; a pseudo-terminal passes bytes on asynchronously, so this
    // waits (bounded) for the awaited text.
    std::string TerminalOutput(std::string_view awaited = {}) const {
        // With no awaited text the poll does not block: it takes what is already there and
        // returns. Otherwise each poll waits up to five seconds, and a timeout, an error or the
        // end of input returns what was collected so far.
        std::string text;
        char buffer[256];
        while (awaited.empty() || text.find(awaited) == std::string::npos) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, awaited.empty() ? 0 : 5000) <= 0) {
                break;
            }
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    std::string CallerText() {
        // Bytes still buffered in the link are not yet in Sent, so they are flushed first.
        Link.Flush();
        return std::string(Link.Sent.begin(), Link.Sent.end());
    }

    posix::PosixProcessRunner runner;
    int master = -1;
    int terminal = -1;
};

TEST_F(SysopShellTest, RunsOnTheSysopsTerminalWhileTheCallerIsToldToWait) {
    TerminalFrontend frontend(terminal);
    platform::Host.Local = &frontend;
    door::SysopShell();

    EXPECT_EQ(frontend.Suspends, 1);
    EXPECT_EQ(frontend.Resumes, 1);
    EXPECT_EQ(Link.SysopActivity, 1) << "time in the shell keeps a silent caller on line";
    EXPECT_EQ(frontend.FirstRowAtSuspend, " \xFE Shelling to DOS...");
    EXPECT_NE(TerminalOutput("on-the-terminal").find("on-the-terminal"), std::string::npos);
    // Nothing follows "args:", so the shell was started without arguments.
    EXPECT_EQ(Bbs.Read("ran.txt"), (std::vector<std::uint8_t>{'a', 'r', 'g', 's', ':', '\n'}));
    const std::string caller = CallerText();
    EXPECT_NE(caller.find("\x1b[22;1HSysop shelled to DOS, please wait...\r\n"), std::string::npos);
    // The shell's output belongs to the sysop alone and must not leak to the caller.
    EXPECT_EQ(caller.find("on-the-terminal"), std::string::npos);
    EXPECT_EQ(console::CurrentMode(), console::ColourText80);
}

TEST_F(SysopShellTest, WithoutALocalTerminalNothingRunsAndTheCallerIsNotTold) {
    Session.ScreenLength = 50;
    console::WriteText("menu");
    // The refusal has to come before any side effect: no program, no message to the caller and no
    // cleared screen.
    door::SysopShell(); // the fixture's scripted keyboard has no terminal
    EXPECT_FALSE(door::SysopTerminalAvailable());
    EXPECT_FALSE(Bbs.Exists("ran.txt"));
    EXPECT_EQ(TerminalOutput(), "");
    EXPECT_EQ(CallerText(), "");
    // The local screen and its mode stay; the status line says why nothing ran.
    EXPECT_EQ(console::CurrentMode(), console::ColourText80);
    EXPECT_EQ(ScreenRow(1), "menu");
    EXPECT_EQ(ScreenRow(24), "Shell not run: no local terminal");
}

TEST_F(SysopShellTest, AShellThatCannotStartStillRestoresTheScreenMode) {
    TerminalFrontend frontend(terminal);
    platform::Host.Local = &frontend;
    // This path names no program that can be started, so the failure happens after the terminal
    // was already given up.
    SetEnvironment({"COMSPEC=Q:\\COMMAND.COM"});
    Session.RemoteActive = 0;
    door::SysopShell();
    // Without this resume the sysop's display would stay suspended after the failed start.
    EXPECT_EQ(frontend.Resumes, 1);
    EXPECT_FALSE(Bbs.Exists("ran.txt"));
    EXPECT_EQ(CallerText(), "");
    EXPECT_EQ(console::CurrentMode(), console::ColourText80);
}

} // namespace
