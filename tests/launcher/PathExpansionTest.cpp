#include "launcher/PathExpansion.h"

#include "tests/launcher/LauncherFixture.h"

#include <string>
#include <string_view>

namespace {

using namespace launcher;

class PathExpansionTest : public launchertest::LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        WriteFile("Cdrive/Dos/EDIT.COM", "com");
        WriteFile("Cdrive/Tools/README.TXT", "text");
        WriteFile("Cdrive/Tools/VERYLONG.EXE", "mz");
        WriteFile("Ddrive/Util/Pkzip.exe", "mz");
        WriteFile("Work/A/B/.pro", "h");
        Bbs.MakeDir("Cdrive/Locked");
        chmod(Bbs.PathOf("Cdrive/Locked").c_str(), 0555);
    }
};

struct Expansion {
    const char* Input;
    std::uint16_t Mode;
    int Flags;
    const char* FullPath; // "~" stands for the tree's host directory in DOS form
};

TEST_F(PathExpansionTest, ExpandsDrivesDirectoriesDotsAndNames) {
    const Expansion cases[] = {
        // A found file: drive, directory, name, extension, exists, archive attribute.
        {"C:\\DOS\\EDIT.COM", 1, 0x203E, "C:\\Dos\\EDIT.COM"},
        {"  c:/dos/edit.com", 1, 0x203E, "C:\\Dos\\edit.com"},
        // A directory named with its closing backslash, the root of a drive, a drive alone.
        {"C:\\DOS\\", 1, 0x1018, "C:\\Dos\\"},
        {"C:\\", 1, 0x1018, "C:\\"},
        {"C:", 1, 0x1010, "C:\\"},
        // The current directory of D: is its root.
        {"D:UTIL\\PKZIP.EXE", 1, 0x203E, "D:\\Util\\PKZIP.EXE"},
        // Runs of dots: three are two levels up, from Work\A\B.
        {"...", 1, 0x1008, "~\\Work\\"},
        {".", 1, 0x1008, "~\\Work\\A\\B\\"},
        {"C:\\TOOLS\\SUB\\DEEP\\..\\..\\README.TXT", 1, 0x203E, "C:\\Tools\\README.TXT"},
        // A name that is a directory: taken into the directory part unless a program is sought.
        {"C:\\TOOLS\\SUB", 0, 0x1018, "C:\\Tools\\Sub\\"},
        {"C:\\TOOLS\\SUB", 1, 0x001C, "C:\\Tools\\SUB"},
        // Names cut to eight characters, extensions to three.
        {"C:\\TOOLS\\VERYLONGNAME.EXE", 1, 0x203E, "C:\\Tools\\VERYLONG.EXE"},
        {"C:\\TOOLS\\README.TXTFILE", 1, 0x203E, "C:\\Tools\\README.TXT"},
        // Wildcards: no existence search.
        {"C:\\DOS\\*.COM", 1, 0x001F, "C:\\Dos\\*.COM"},
        {"C:\\DOS\\EDIT.C?M", 1, 0x001F, "C:\\Dos\\EDIT.C?M"},
        // Not found: the flags say what was written.
        {"C:\\DOS\\NOTHING", 1, 0x001C, "C:\\Dos\\NOTHING"},
        // A dot file has no name, only an extension (cut to three); it is hidden.
        {".PROFILE", 1, 0x2222, "~\\Work\\A\\B\\.PRO"},
        // A read-only directory shows 0x0100 (from its mode bits, as root passes access()).
        {"C:\\LOCKED", 0, 0x1118, "C:\\Locked\\"},
        // The host's own file system: no drive letter.
        {"/", 1, 0x1008, "\\"},
    };
    for (const auto& c : cases) {
        PathParts parts;
        const std::int16_t flags = ExpandPath(c.Input, c.Mode, parts);
        std::string expected = c.FullPath;
        if (expected.starts_with("~")) {
            expected = HostDos() + expected.substr(1);
        }
        EXPECT_EQ(flags, c.Flags) << c.Input;
        EXPECT_EQ(parts.FullPath.View(), expected) << c.Input;
    }
}

TEST_F(PathExpansionTest, ErrorsLeaveTheFullPathEmpty) {
    const std::string tooLong = "C:\\" + std::string(65, 'X') + "\\A.EXE";
    const struct {
        std::string Input;
        int Error;
    } cases[] = {
        {"Q:\\X.EXE", -1},               // not mapped
        {"[:\\X.EXE", -1},               // a drive character beyond Z is no drive here either
        {"1:\\X.EXE", -4},               // no drive letter before the colon
        {"C:\\NOPE\\X", -2},             // no such directory
        {"C:\\..", -2},                  // a root has no parent
        {"C:\\COMMAND.COM /E:1024", -2}, // options split off at the last slash
        {"..X", -3},
        {"C:\\DOS\\...X", -3},
        {tooLong, -5},
        {"C:" + std::string(64, '.'), -5}, // the dots do not fit
        // Room runs out while the dots are taken, before the letter after them is reached.
        {"C:" + std::string(24, '.') + "X", -5},
        {"C:" + std::string(23, '.') + "X", -3},
    };
    for (const auto& c : cases) {
        PathParts parts;
        EXPECT_EQ(ExpandPath(c.Input, 1, parts), c.Error) << c.Input;
        EXPECT_TRUE(parts.FullPath.Empty()) << c.Input;
    }
}

// An error empties the full path only: the other parts keep what was filled in before it.
TEST_F(PathExpansionTest, PartsHoldTheirPiecesAfterAnErrorToo) {
    const struct {
        const char* Input;
        int Flags;
        const char* Drive;
        const char* Directory;
        const char* Name;
        const char* Extension;
    } cases[] = {
        {"c:\\tools\\readme.txt", 0x203E, "C:", "\\Tools\\", "readme", ".txt"},
        {"C:\\NOPE\\X.EXE", -2, "C:", "\\NOPE\\", "X", ".EXE"}, // as written
        {"C:\\DOS\\..X", -3, "C:", "\\DOS\\", "", ""},
        {"D:..X", -3, "D:", "\\", "", ""}, // the drive's current directory
        {"Q:\\X.EXE", -1, "Q:", "", "", ""},
    };
    for (const auto& c : cases) {
        PathParts parts;
        EXPECT_EQ(ExpandPath(c.Input, 1, parts), c.Flags) << c.Input;
        EXPECT_EQ(parts.Drive.View(), std::string_view(c.Drive)) << c.Input;
        EXPECT_EQ(parts.Directory.View(), std::string_view(c.Directory)) << c.Input;
        EXPECT_EQ(parts.Name.View(), std::string_view(c.Name)) << c.Input;
        EXPECT_EQ(parts.Extension.View(), std::string_view(c.Extension)) << c.Input;
        EXPECT_EQ(parts.FullPath.Empty(), c.Flags < 0) << c.Input;
    }
}

// The host's working directory may lie deeper than a DOS directory can be: refused, not cut.
TEST_F(PathExpansionTest, AHostDirectoryTooDeepForDosIsRefused) {
    const std::string deep = "Work/" + std::string(40, 'd') + "/" + std::string(40, 'e');
    Bbs.MakeDir(deep);
    posix::PosixFileView view(Bbs.PathOf(deep), {{'C', Bbs.PathOf("Cdrive")}});
    platform::Host.Files = &view;
    PathParts parts;
    EXPECT_EQ(ExpandPath("EDIT.COM", 1, parts), -5);
    EXPECT_TRUE(parts.FullPath.Empty());
    // A path that does not lean on the working directory is unaffected.
    EXPECT_GT(ExpandPath("C:\\DOS\\EDIT.COM", 1, parts), 0);
}

// A device that fails while a directory is read: the view notes it as a critical error.
class FailingDevice final : public platform::FileView {
public:
    explicit FailingDevice(platform::FileView& real) : inner(real) {}
    std::vector<platform::DirEntry> Search(std::string_view p, std::uint8_t a) override {
        if (p.find("FLAKY") != std::string_view::npos) {
            failed = true;
            return {};
        }
        return inner.Search(p, a);
    }
    std::optional<std::string> HostPath(std::string_view p) override { return inner.HostPath(p); }
    platform::FileResult ReadRecord(std::string_view p, std::span<std::uint8_t> b) override {
        return inner.ReadRecord(p, b);
    }
    platform::FileResult ReadAll(std::string_view p, std::vector<std::uint8_t>& c) override {
        return inner.ReadAll(p, c);
    }
    platform::FileResult ReplaceFile(std::string_view p, std::span<const std::uint8_t> b) override {
        return inner.ReplaceFile(p, b);
    }
    platform::FileResult WriteInPlace(std::string_view p, std::uint64_t o,
                                      std::span<const std::uint8_t> b) override {
        return inner.WriteInPlace(p, o, b);
    }
    platform::RecordRewrite RewriteRecord(std::string_view p, std::int64_t n,
                                          std::span<const std::uint8_t> k,
                                          std::span<const std::uint8_t> r) override {
        return inner.RewriteRecord(p, n, k, r);
    }
    std::optional<std::string> CurrentDirectory(char d) override {
        return inner.CurrentDirectory(d);
    }
    std::optional<std::string> CanonicalDirectory(std::string_view p) override {
        return inner.CanonicalDirectory(p);
    }
    bool TakeStorageFailure() override {
        const bool was = failed || inner.TakeStorageFailure();
        failed = false;
        return was;
    }

private:
    platform::FileView& inner;
    bool failed = false;
};

TEST_F(PathExpansionTest, AStorageFailureGivesMinusSixAndIsForgottenAfterwards) {
    FailingDevice device(*Files);
    platform::Host.Files = &device;
    PathParts parts;
    EXPECT_EQ(ExpandPath("C:\\DOS\\FLAKY.EXE", 1, parts), -6);
    EXPECT_TRUE(parts.FullPath.Empty());
    EXPECT_EQ(ExpandPath("C:\\DOS\\EDIT.COM", 1, parts), 0x203E);
}

} // namespace
