/*
 * Runs real child processes through RunSwapped and checks the 16-bit result, the files written by
 * redirections and the state the door is left in. The fixture builds a node tree and opens
 * /dev/null and console.txt as the child's standard streams, so output that no redirection takes
 * ends up in console.txt. Batch files and empty program names go through a command processor,
 * which is looked up from the environment and kept in the launcher state; a test that changes it
 * after a run has to reset that state first.
 */
#include "launcher/Executor.h"

#include "launcher/LauncherState.h"
#include "platform/posix/Signals.h"
#include "tests/launcher/LauncherFixture.h"
#include "tests/support/Spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using launcher::RunSwapped;

// The iterator's own descriptor is in the count too, so the number is good only for comparing two
// calls.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Real children, run from the node's working directory with /bin/sh as command processor.
class ExecutorTest : public launchertest::LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // With neither COMSPEC nor SHELL set, the command processor falls back to the system's
        // /bin/sh.
        SetEnvironment({"PATH=/usr/bin:/bin"});
        // The child's own output goes to a file of its own, never into the test's output.
        Console = open(Bbs.PathOf("console.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // A child that reads its standard input gets end of file at once instead of waiting for
        // the test's terminal.
        Null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Console, 0);
    }
    void TearDown() override {
        close(Console);
        close(Null);
        LauncherTest::TearDown();
    }

    // The three descriptors are the child's standard input, output and error, in that order.
    std::uint16_t Run(std::string_view program, std::string_view tail) {
        return RunSwapped(program, tail, 0x0207, {Null, Console, Console});
    }
    std::string Work(const std::string& name) {
        return support::ReadTextFile(Bbs.PathOf("Work/A/B/" + name));
    }

    // At -1 until SetUp opens it, so that TearDown's close after a failed open merely returns an
    // error.
    int Console = -1;
    int Null = -1;
};

TEST_F(ExecutorTest, OutputRedirectionsReplaceAppendAndTakeStandardError) {
    WriteFile("Work/A/B/out.txt", "an older and longer text\n");
    // The old text is longer than the new one, so a file opened without truncation would show
    // leftover characters here.
    EXPECT_EQ(Run("/bin/echo", "first >out.txt"), 0);
    EXPECT_EQ(Work("out.txt"), "first\n");
    EXPECT_EQ(Run("/bin/echo", "second >>OUT.TXT"), 0); // the file keeps its name
    EXPECT_EQ(Work("out.txt"), "first\nsecond\n");
    EXPECT_FALSE(Bbs.Exists("Work/A/B/OUT.TXT"));

    WriteFile("Work/A/B/ERR.BAT", "echo to-error 1>&2\necho to-output\n");
    // In a tail ">&" names a file for standard error alone, so "to-output" still goes to
    // console.txt.
    EXPECT_EQ(Run("ERR.BAT", ">&err.txt"), 0);
    EXPECT_EQ(Work("err.txt"), "to-error\n");
    EXPECT_EQ(support::ReadTextFile(Bbs.PathOf("console.txt")), "to-output\n");
    // ">&>" appends, which gives err.txt its second line, while the plain ">" drops the two lines
    // echo left in out.txt.
    EXPECT_EQ(Run("ERR.BAT", ">&>err.txt >out.txt"), 0);
    EXPECT_EQ(Work("err.txt"), "to-error\nto-error\n");
    EXPECT_EQ(Work("out.txt"), "to-output\n");

    WriteFile("Work/A/B/in.txt", "from a file\n");
    EXPECT_EQ(Run("/bin/cat", "<in.txt >copy.txt"), 0);
    EXPECT_EQ(Work("copy.txt"), "from a file\n");
}

TEST_F(ExecutorTest, OutputToNulIsThrownAwayAndNoFileIsMade) {
    WriteFile("Work/A/B/LOUD.BAT", "echo to-output\necho to-error 1>&2\n");
    // The second name is the null device as well, in spite of its drive, directory and extension.
    EXPECT_EQ(Run("LOUD.BAT", ">NUL >&c:\\nul.txt"), 0);
    // Reading from nul gives end of file at once, so cat ends with nothing written.
    EXPECT_EQ(Run("/bin/cat", "<nul >>out.txt"), 0);
    EXPECT_EQ(support::ReadTextFile(Bbs.PathOf("console.txt")), "");
    EXPECT_EQ(Work("out.txt"), "");
    // Both spellings are looked for, since a file made by mistake could have either.
    for (const char* made : {"Work/A/B/NUL", "Work/A/B/nul", "Cdrive/nul.txt", "Cdrive/NUL.TXT"}) {
        EXPECT_FALSE(Bbs.Exists(made)) << made;
    }
}

// The high byte 6 marks a failed redirection and the low byte follows the DOS error codes: 2 file
// not found, 3 path not found, 5 access denied. An empty name gives 0.
TEST_F(ExecutorTest, AFailedRedirectionLeavesNothingOpen) {
    const int before = OpenDescriptors();
    EXPECT_EQ(Run("/bin/echo", "x >NODIR\\out.txt"), 0x0603);
    EXPECT_EQ(Run("/bin/echo", "x <missing.txt >made.txt"), 0x0602);
    // Output is named before the failing error file, so a descriptor already opened for out.txt
    // would show in the count below.
    EXPECT_EQ(Run("/bin/echo", "x >out.txt >&NODIR\\err.txt"), 0x0603);
    EXPECT_EQ(Run("/bin/echo", "x >C:\\TOOLS"), 0x0605); // a directory is no file
    EXPECT_EQ(Run("/bin/echo", "x >"), 0x0600);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(std::filesystem::exists(Bbs.PathOf("Work/A/B/NODIR")));
    EXPECT_FALSE(Bbs.Exists("Work/A/B/made.txt")); // input comes first and failed
}

// The door keeps files open without close-on-exec; the child must not see them.
TEST_F(ExecutorTest, TheChildSeesNoDescriptorAboveTwo) {
    const int door = open(Bbs.PathOf("console.txt").c_str(), O_RDONLY);
    ASSERT_GE(door, 0);
    // Puts a copy at a known number within the range the script probes; dup2 leaves close-on-exec
    // off on the copy.
    ASSERT_EQ(dup2(door, 7), 7);
    // Each number is tried for writing and for reading, and printed if either works. The closing
    // "checked" proves that the loop ran to its end, which empty output would not.
    WriteFile("Work/A/B/FDS.BAT",
              "for fd in 3 4 5 6 7 8 9; do\n"
              "  if { true >&$fd; } 2>/dev/null || { true <&$fd; } 2>/dev/null; then echo $fd; fi\n"
              "done\necho checked\n");
    EXPECT_EQ(Run("FDS", ">fds.txt"), 0);
    EXPECT_EQ(Work("fds.txt"), "checked\n");
    // The door's own descriptors are as they were, close-on-exec flags included.
    EXPECT_EQ(fcntl(7, F_GETFD), 0);
    EXPECT_EQ(fcntl(door, F_GETFD), 0);
    close(7);
    close(door);
}

TEST_F(ExecutorTest, ABatchFileRunsThroughTheCommandProcessorWithItsArguments) {
    // Prints each argument followed by a bar, so "/full two" must arrive as two arguments.
    // args.txt is written to the working directory, not beside the batch file.
    WriteFile("Cdrive/Tools/BackUp.bat", "printf '%s|' \"$@\" > args.txt\n");
    EXPECT_EQ(Run("C:\\TOOLS\\BACKUP", "/full two"), 0);
    EXPECT_EQ(Work("args.txt"), "/full|two|");

    // The command processor's options come first: -e stops the script at its first failure.
    WriteFile("Work/A/B/STOP.BAT", "false\necho reached > reached.txt\n");
    EXPECT_EQ(Run("STOP.BAT", ""), 0);
    EXPECT_TRUE(Bbs.Exists("Work/A/B/reached.txt"));
    // Otherwise the file from the first run would fail the last check.
    std::filesystem::remove(Bbs.PathOf("Work/A/B/reached.txt"));
    // The command processor is looked up once and kept, so without the reset the new SHELL would
    // go unnoticed.
    launcher::ResetLauncherState();
    SetEnvironment({"PATH=/usr/bin:/bin", "SHELL=/bin/sh -e"});
    EXPECT_EQ(Run("STOP.BAT", ""), 1);
    EXPECT_FALSE(Bbs.Exists("Work/A/B/reached.txt"));
}

TEST_F(ExecutorTest, AnEmptyNameRunsTheCommandProcessorWithTheTail) {
    // The quotes keep the script together as one argument to -c; $0 then shows the name the shell
    // was started under.
    EXPECT_EQ(Run("", "-c \"echo $0 in $(pwd)\""), 0);
    EXPECT_EQ(support::ReadTextFile(Bbs.PathOf("console.txt")),
              "/bin/sh in " + std::filesystem::canonical(Bbs.PathOf("Work/A/B")).string() + "\n");
}

// High byte 0 carries the exit code, 1 means Ctrl-C, 2 a signal or a program that could not be
// resolved, 3 a failed start. For unresolved names the low byte is the resolution error without
// its sign: an unmapped drive is -1, hence 0x0201.
TEST_F(ExecutorTest, ResultsEncodeHowTheChildEnded) {
    WriteFile("Work/A/B/PLAIN.EXE", "MZ not really", 0644);
    // Has execute permission, so the start can fail on the contents alone.
    WriteFile("Work/A/B/JUNK.EXE", "\x7f\x01\x02 neither a script nor a program", 0755);
    const struct {
        const char* Program;
        const char* Tail;
        std::uint16_t Result;
    } cases[] = {
        {"", "-c \"exit 7\"", 0x0007},
        {"", "-c \"exit 255\"", 0x00FF},
        {"", "-c \"kill -INT $$\"", 0x0100},  // Ctrl-C
        {"", "-c \"kill -TERM $$\"", 0x020F}, // another signal: its number
        {"NOSUCH", "", 0x0200},
        {"Q:\\X.EXE", "", 0x0201},
        {"C:\\COMMAND.COM /E:1024", "", 0x0202},
        {"*.EXE", "", 0x0203},
        {"PLAIN.EXE", "", 0x0305}, // no execute permission, even for root
        {"JUNK.EXE", "", 0x030B},  // bad format
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.Program, c.Tail), c.Result) << c.Program << " " << c.Tail;
    }
}

TEST_F(ExecutorTest, WithoutACommandProcessorBatchFilesAndTheShellCannotRun) {
    // The batch file exists, so the failure below comes from the missing command processor.
    WriteFile("Cdrive/Tools/BACKUP.BAT", "exit 0\n");
    SetEnvironment({"COMSPEC=Q:\\COMMAND.COM"});
    EXPECT_EQ(Run("", ""), 0x0207);
    EXPECT_EQ(Run("C:\\TOOLS\\BACKUP.BAT", ""), 0x0207);
}

TEST_F(ExecutorTest, TheDoorsSignalHandlingAndTerminalModesAreAsBefore) {
    std::string name;
    const int master = support::OpenPseudoTerminal(name);
    ASSERT_GE(master, 0);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    // Raw mode clears flags such as ECHO, ICANON and OPOST, which "stty sane" sets again; the
    // comparison below therefore fails unless the modes are put back.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);

    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    // Called directly because Run would hand the child console.txt instead of the terminal.
    EXPECT_EQ(RunSwapped("", "-c \"stty sane\"", 0x0207, {terminal, terminal, terminal}), 0);

    termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, raw.c_lflag);
    EXPECT_EQ(after.c_oflag, raw.c_oflag);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
    close(terminal);
    close(master);
}

// In a child process of the test, since the hang-up flag stays set once raised.
TEST_F(ExecutorTest, AHangUpOfTheDoorIsPassedOnToTheChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The shell hangs up its parent, then becomes a sleep under the same process id. If the signal
    // is passed on, the sleep dies of it and the result is 0x0200 + 1 = 0x0201; if not, it ends
    // normally after 30 seconds and the result does not match.
    EXPECT_EXIT(
        {
            posix::InstallSignalHandlers();
            const std::uint16_t result = Run("", "-c \"kill -HUP $PPID; exec sleep 30\"");
            std::_Exit(result == 0x0200 + SIGHUP && posix::HangupSignalled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
