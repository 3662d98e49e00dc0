#include "launcher/Resolution.h"

#include "launcher/LauncherState.h"
#include "tests/launcher/LauncherFixture.h"

#include <string>

namespace {

using namespace launcher;

class ResolutionTest : public launchertest::LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        WriteFile("Cdrive/Dos/EDIT.COM", "com");
        WriteFile("Cdrive/Dos/EDIT.EXE", "mz");
        WriteFile("Cdrive/Dos/EDIT.BAT", "bat");
        WriteFile("Cdrive/Tools/Edit.exe", "mz");
        WriteFile("Cdrive/Tools/EDIT.BAT", "bat");
        WriteFile("Cdrive/Tools/backup.bat", "bat");
        WriteFile("Cdrive/Tools/README.TXT", "text");
        WriteFile("Cdrive/Tools/VERYLONG.EXE", "mz");
        WriteFile("Cdrive/Shell/SHELL.COM", "com");
        WriteFile("Ddrive/Util/PKZIP.EXE", "mz");
        WriteFile("Ddrive/Util/Only.Bat", "bat");
        WriteFile("Work/A/B/tool", "#!/bin/sh\n", 0755);
        WriteFile("Work/A/B/data", "not a program", 0644);
        WriteFile("Bin/runme", "#!/bin/sh\n", 0755);
        SetEnvironment({"PATH=C:\\DOS;;Q:\\NOPE;D:\\UTIL\\"});
    }

    // The kind, and the path as ResolveProgram left it.
    std::pair<int, std::string> Resolve(std::string_view name) {
        base::Text path = name;
        const int kind = ResolveProgram(path);
        return {kind, path.Str()};
    }
};

TEST_F(ResolutionTest, ProgramsResolveInTheCurrentDirectoryThenAlongPath) {
    const std::string cwd = HostDos("Work\\A\\B");
    const struct {
        const char* Name;
        int Kind;
        std::string Path;
    } cases[] = {
        // .COM before .EXE before .BAT; the search along PATH passes over the empty element.
        {"EDIT", Executable, "C:\\Dos\\EDIT.COM"},
        {"C:\\TOOLS\\EDIT", Executable, "C:\\Tools\\EDIT.EXE"},
        {"C:\\TOOLS\\BACKUP", BatchFile, "C:\\Tools\\BACKUP.BAT"},
        // An explicit extension is compared in upper case; any other than .BAT is a program.
        {"c:\\tools\\backup.bat", BatchFile, "C:\\Tools\\backup.bat"},
        {"C:\\TOOLS\\README.TXT", Executable, "C:\\Tools\\README.TXT"},
        // A name with a directory is never searched along PATH, though D:\UTIL has it.
        {"C:\\TOOLS\\PKZIP", NotFound, "C:\\Tools\\PKZIP"},
        // The unmapped drive in PATH is passed over: D:\UTIL is still searched, with the
        // extension as given.
        {"PKZIP", Executable, "D:\\Util\\PKZIP.EXE"},
        {"ONLY.BAT", BatchFile, "D:\\Util\\ONLY.BAT"},
        {"VERYLONGNAME.EXE", NotFound, "D:\\Util\\VERYLONG.EXE"},
        {"C:\\TOOLS\\VERYLONGNAME.EXE", Executable, "C:\\Tools\\VERYLONG.EXE"},
        // Host programs have no extension: an executable file counts, a plain one does not.
        {"tool", Executable, cwd + "\\tool"},
        {"data", NotFound, "D:\\Util\\data"},
        // Wildcards, or no name at all.
        {"*.EXE", -3, cwd + "\\*.EXE"},
        {"C:\\TOOLS\\", -3, "C:\\Tools\\"},
        {"Q:\\X.EXE", -1, ""},
        {"C:\\COMMAND.COM /E:1024", -2, ""},
    };
    for (const auto& c : cases) {
        const auto [kind, path] = Resolve(c.Name);
        EXPECT_EQ(kind, c.Kind) << c.Name;
        EXPECT_EQ(path, c.Path) << c.Name;
    }
}

// A host program is found by its whole name only: the 8.3 cut is for the DOS extensions.
TEST_F(ResolutionTest, AHostProgramIsNeverRunForAnotherOnesCutName) {
    WriteFile("Bin/longprog", "#!/bin/sh\n", 0755);
    WriteFile("Work/A/B/longprog", "#!/bin/sh\n", 0755);
    const std::string bin = HostDos("Bin");
    SetEnvironment({"PATH=" + Bbs.PathOf("Bin")});
    EXPECT_EQ(Resolve("longprogram-x").first, NotFound);
    EXPECT_EQ(Resolve(Bbs.PathOf("Bin/longprogram-x")).first, NotFound);
    WriteFile("Bin/longprogram-x", "#!/bin/sh\n", 0755);
    EXPECT_EQ(Resolve("longprogram-x"), std::make_pair(Executable, bin + "\\longprogram-x"));
    EXPECT_EQ(Resolve(Bbs.PathOf("Bin/longprogram-x")),
              std::make_pair(Executable, bin + "\\longprogram-x"));
    EXPECT_EQ(Resolve("longprog"), std::make_pair(Executable, HostDos("Work\\A\\B\\longprog")));
    // The DOS extensions are still looked for under the cut name.
    WriteFile("Bin/LONGPROG.EXE", "mz");
    EXPECT_EQ(Resolve("longprogram-x"), std::make_pair(Executable, bin + "\\longprog.EXE"));
}

TEST_F(ResolutionTest, TheHostsOwnPathSeparatesWithColons) {
    SetEnvironment({"PATH=/nonexistent/bin:" + Bbs.PathOf("Bin") + ":/usr/bin"});
    EXPECT_EQ(Resolve("runme"), std::make_pair(Executable, HostDos("Bin\\runme")));
}

TEST_F(ResolutionTest, AnEmptyNameNeedsACommandProcessor) {
    EXPECT_EQ(Resolve("").first, -7);
    Launcher.CommandProcessorPath = "C:\\SHELL\\SHELL.COM";
    EXPECT_EQ(Resolve("").first, CommandProcessorOnly);
}

TEST_F(ResolutionTest, TheCommandProcessorComesFromComspecWithItsOptions) {
    SetEnvironment({"COMSPEC=  C:\\SHELL\\SHELL.COM /X", "SHELL=/bin/sh"});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), "C:\\Shell\\SHELL.COM");
    EXPECT_EQ(Launcher.CommandProcessorOptions.View(), "/X ");
    // Found once, it stays for the run.
    SetEnvironment({"COMSPEC=C:\\DOS\\EDIT.COM"});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), "C:\\Shell\\SHELL.COM");
}

TEST_F(ResolutionTest, ADosFormComspecTakesItsOptionsAfterASlash) {
    SetEnvironment({"COMSPEC=C:\\SHELL\\SHELL.COM/X /Y"});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), "C:\\Shell\\SHELL.COM");
    EXPECT_EQ(Launcher.CommandProcessorOptions.View(), "/X /Y ");
    // A host path keeps "/" as its separator.
    Launcher = LauncherState{};
    WriteFile("Shells/bin/runsh", "#!/bin/sh\n", 0755);
    SetEnvironment({"SHELL=" + Bbs.PathOf("Shells/bin/runsh")});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), HostDos("Shells\\bin\\runsh"));
    EXPECT_TRUE(Launcher.CommandProcessorOptions.Empty());
}

TEST_F(ResolutionTest, WithoutComspecTheLoginShellAndItsOptions) {
    SetEnvironment({"COMSPEC=C:\\SHELL\\MISSING.COM", "SHELL=" + Bbs.PathOf("Bin/runme") + " -l"});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), HostDos("Bin\\runme"));
    EXPECT_EQ(Launcher.CommandProcessorOptions.View(), "-l ");
}

TEST_F(ResolutionTest, WithNothingSetTheSystemShell) {
    SetEnvironment({});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), "\\bin\\sh");
    EXPECT_TRUE(Launcher.CommandProcessorOptions.Empty());
}

TEST_F(ResolutionTest, AComspecThatDoesNotExpandLeavesNoneKnownAndIsTriedAgain) {
    SetEnvironment({"COMSPEC=Q:\\COMMAND.COM"});
    ResolveCommandProcessor();
    EXPECT_TRUE(Launcher.CommandProcessorPath.Empty());
    base::Text empty;
    EXPECT_EQ(ResolveProgram(empty), -7);
    SetEnvironment({"COMSPEC=C:\\SHELL\\SHELL.COM"});
    ResolveCommandProcessor();
    EXPECT_EQ(Launcher.CommandProcessorPath.View(), "C:\\Shell\\SHELL.COM");
}

// Tests run as root, where access() calls every directory writable: the read-only directory is
// marked by its mode bits (0555), which the file view reads as the read-only attribute.
TEST_F(ResolutionTest, TheSwapDirectoryPassesOverFilesAndReadOnlyDirectories) {
    WriteFile("Cdrive/TmpFile", "x");
    Bbs.MakeDir("Cdrive/Locked");
    chmod(Bbs.PathOf("Cdrive/Locked").c_str(), 0555);
    base::BoundedString<81> directory;

    SetEnvironment({"TMP=C:\\TEMP", "TEMP=C:\\LOCKED"});
    ASSERT_TRUE(ChooseSwapDirectory(directory));
    EXPECT_EQ(directory.View(), "C:\\Temp\\");

    SetEnvironment({"TMP=C:\\TMPFILE", "TEMP=C:\\TEMP\\"});
    ASSERT_TRUE(ChooseSwapDirectory(directory));
    EXPECT_EQ(directory.View(), "C:\\Temp\\");

    SetEnvironment({"TMP=C:\\TMPFILE", "TEMP=C:\\LOCKED"});
    ASSERT_TRUE(ChooseSwapDirectory(directory));
    EXPECT_EQ(directory.View(), HostDos("Work\\A\\B") + "\\");

    // With the current directory read-only too, the root is left.
    chmod(Bbs.PathOf("Work/A/B").c_str(), 0555);
    SetEnvironment({"TMP=Q:\\", "TEMP=C:\\LOCKED"});
    ASSERT_TRUE(ChooseSwapDirectory(directory));
    EXPECT_EQ(directory.View(), "\\");
}

} // namespace
