#include "platform/posix/PosixFileView.h"

#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::FileResult;
namespace Attr = platform::Attr;

class PosixFileViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bbs.MakeDir("Ra/Txt");
        Bbs.MakeDir("Ra/.hidden");
        Bbs.WriteText("Ra/Config.RA", "config");
        Bbs.WriteText("Ra/Txt/LOCKOUT.a01", "one");
        Bbs.WriteText("Ra/Txt/lockout.A02", "two");
        Bbs.WriteText("Ra/Txt/lockout.asc", "asc");
        Bbs.WriteText("Ra/Txt/.dotfile", "h");
        Bbs.MakeDir("Ddrive/Games");
        Bbs.WriteText("Ddrive/Games/Doom.EXE", "mz");
        Bbs.WriteText("exact.txt", "exact");
        Bbs.WriteText("EXACT.TXT", "EXACT");
        View = std::make_unique<posix::PosixFileView>(
            Bbs.Dir(), std::vector<platform::DriveMapping>{{'C', Bbs.PathOf("Ra")},
                                                           {'D', Bbs.PathOf("Ddrive")}});
    }

    std::vector<std::string> Names(std::string_view pattern, std::uint8_t attributes = 0) {
        std::vector<std::string> names;
        for (const auto& e : View->Search(pattern, attributes)) {
            names.push_back(e.Name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    support::TempBbs Bbs;
    std::unique_ptr<posix::PosixFileView> View;
};

TEST_F(PosixFileViewTest, PathsResolveThroughDrivesAndCaseInsensitiveNames) {
    EXPECT_EQ(View->HostPath("C:\\TXT\\lockout.A01"), Bbs.PathOf("Ra") + "/Txt/LOCKOUT.a01");
    EXPECT_EQ(View->HostPath("c:/txt"), Bbs.PathOf("Ra") + "/Txt");
    EXPECT_EQ(View->HostPath("d:\\GAMES\\DOOM.exe"), Bbs.PathOf("Ddrive") + "/Games/Doom.EXE");
    EXPECT_EQ(View->HostPath("RA\\CONFIG.RA"), Bbs.Dir() + "/Ra/Config.RA");
    // An exact match wins over a name that differs in case only.
    EXPECT_EQ(View->HostPath("EXACT.TXT"), Bbs.Dir() + "/EXACT.TXT");
    EXPECT_EQ(View->HostPath("exact.txt"), Bbs.Dir() + "/exact.txt");
    // A new file keeps its spelling; a missing directory or an unmapped drive is nothing.
    EXPECT_EQ(View->HostPath("c:\\txt\\New.Bbs"), Bbs.PathOf("Ra") + "/Txt/New.Bbs");
    EXPECT_EQ(View->HostPath("C:\\NOPE\\X"), std::nullopt);
    EXPECT_EQ(View->HostPath("E:\\X"), std::nullopt);
    EXPECT_EQ(View->HostPath(Bbs.PathOf("ra/txt")), Bbs.PathOf("Ra/Txt")); // POSIX paths too
}

// The spelling found by one scan serves the next lookup of the same name, but only while that
// file is still there: a file renamed in between is found again under its new spelling.
TEST_F(PosixFileViewTest, ANameFoundByAScanFollowsARename) {
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/Config.RA");
    std::filesystem::rename(Bbs.PathOf("Ra/Config.RA"), Bbs.PathOf("Ra/CONFIG.ra"));
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/CONFIG.ra");
    std::filesystem::remove(Bbs.PathOf("Ra/CONFIG.ra"));
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/config.ra");
    EXPECT_TRUE(View->Search("C:\\CONFIG.RA", Attr::AnyEntry).empty());
}

TEST_F(PosixFileViewTest, SearchMatchesWildcardsAndAttributes) {
    EXPECT_EQ(Names("C:\\TXT\\LOCKOUT.A0?"),
              (std::vector<std::string>{"LOCKOUT.a01", "lockout.A02"}));
    EXPECT_EQ(Names("C:\\TXT\\LOCKOUT.A??"),
              (std::vector<std::string>{"LOCKOUT.a01", "lockout.A02", "lockout.asc"}));
    EXPECT_EQ(Names("C:\\TXT\\*.*"),
              (std::vector<std::string>{"LOCKOUT.a01", "lockout.A02", "lockout.asc"}));
    EXPECT_EQ(Names("C:\\TXT\\*.*", Attr::Hidden),
              (std::vector<std::string>{".dotfile", "LOCKOUT.a01", "lockout.A02", "lockout.asc"}));
    EXPECT_EQ(Names("C:\\*.*"), std::vector<std::string>{"Config.RA"});
    EXPECT_EQ(Names("C:\\*.*", Attr::Directory), (std::vector<std::string>{"Config.RA", "Txt"}));
    EXPECT_EQ(Names("C:\\*.*", Attr::AnyEntry),
              (std::vector<std::string>{".hidden", "Config.RA", "Txt"}));
    EXPECT_EQ(Names("C:\\TXT", Attr::AnyEntry), std::vector<std::string>{"Txt"});
    EXPECT_TRUE(Names("C:\\TXT").empty()); // a directory needs the directory attribute
    EXPECT_TRUE(Names("C:\\MISSING\\*.*", Attr::AnyEntry).empty());

    const auto entries = View->Search("c:\\config.ra", Attr::AnyEntry);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Attributes & (Attr::Archive | Attr::Directory), Attr::Archive);
    EXPECT_EQ(entries[0].Size, 6U);
    EXPECT_EQ(View->Search("c:\\txt", Attr::AnyEntry)[0].Attributes & Attr::Directory,
              Attr::Directory);
}

TEST_F(PosixFileViewTest, ReadRecordReportsWhereItFailed) {
    std::array<std::uint8_t, 6> buffer{};
    EXPECT_TRUE(View->ReadRecord("c:\\config.ra", buffer).Ok());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "config");
    std::array<std::uint8_t, 7> longer{};
    const FileResult shortRead = View->ReadRecord("c:\\config.ra", longer);
    EXPECT_EQ(shortRead.Failed, FileResult::Stage::Transfer);
    EXPECT_EQ(shortRead.Error, 100);
    const FileResult missing = View->ReadRecord("c:\\nothing.ra", buffer);
    EXPECT_EQ(missing.Failed, FileResult::Stage::Open);
    EXPECT_EQ(missing.Error, 2);
    const FileResult directory = View->ReadRecord("c:\\txt", buffer);
    EXPECT_EQ(directory.Failed, FileResult::Stage::Open); // a directory is not opened as a file
    EXPECT_EQ(directory.Error, 5);
}

TEST_F(PosixFileViewTest, ReplaceKeepsNameAndModeAndLeavesNoTemporaryFile) {
    chmod(Bbs.PathOf("Ra/Config.RA").c_str(), 0604);
    const std::vector<std::uint8_t> next = {'n', 'e', 'w'};
    ASSERT_TRUE(View->ReplaceFile("C:\\CONFIG.RA", next).Ok());
    EXPECT_EQ(Bbs.Read("Ra/Config.RA"), next);
    struct stat st {};
    ASSERT_EQ(stat(Bbs.PathOf("Ra/Config.RA").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604U);
    EXPECT_EQ(Names("C:\\*.*", Attr::AnyEntry),
              (std::vector<std::string>{".hidden", "Config.RA", "Txt"}));
    const FileResult noDir = View->ReplaceFile("C:\\NOPE\\X.BBS", next);
    EXPECT_EQ(noDir.Failed, FileResult::Stage::Open);
}

// A door run as root must not hand the host back a file that the host's own user cannot rewrite.
TEST_F(PosixFileViewTest, ReplaceKeepsTheOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const std::string path = Bbs.PathOf("Ra/Config.RA");
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_TRUE(View->ReplaceFile("C:\\CONFIG.RA", std::vector<std::uint8_t>{'n'}).Ok());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321U);
    EXPECT_EQ(st.st_gid, 8765U);
}

// A real write failure: the file-size limit makes the write of the new file fail half-way.
TEST_F(PosixFileViewTest, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    const std::vector<std::uint8_t> old(3000, 'o');
    Bbs.WriteBytes("Ra/EXITINFO.BBS", old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::uint8_t> next(2363, 'n');
        const FileResult r = View->ReplaceFile("C:\\exitinfo.bbs", next);
        _exit(r.Failed == FileResult::Stage::Transfer ? r.Error : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(Bbs.Read("Ra/EXITINFO.BBS"), old);
    EXPECT_EQ(Names("C:\\*.*", Attr::AnyEntry),
              (std::vector<std::string>{".hidden", "Config.RA", "EXITINFO.BBS", "Txt"}));
}

// And on a file system that is really full: a tiny tmpfs in a mount namespace of a child's own.
TEST_F(PosixFileViewTest, AFullFileSystemLeavesTheOldFileWhole) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    Bbs.MakeDir("full");
    const std::string dir = Bbs.PathOf("full");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0) {
            _exit(200); // not allowed here
        }
        const std::vector<std::uint8_t> old(2363, 'o');
        posix::PosixFileView view(dir, {});
        if (!view.ReplaceFile("EXITINFO.BBS", old).Ok()) {
            _exit(201);
        }
        const int fill = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<std::uint8_t> block(4096, 'f');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        close(fill);
        const std::vector<std::uint8_t> next(2363, 'n');
        const FileResult r = view.ReplaceFile("exitinfo.bbs", next);
        std::vector<std::uint8_t> now(2363);
        const bool whole = view.ReadRecord("EXITINFO.BBS", now).Ok() && now == old;
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
            ++entries;
        }
        _exit(!whole                                    ? 202
              : entries != 2                            ? 203
              : r.Failed == FileResult::Stage::Transfer ? r.Error
                                                        : 204);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200) {
        GTEST_SKIP() << "this machine does not allow a private tmpfs mount";
    }
    EXPECT_EQ(WEXITSTATUS(status), 101);
}

TEST_F(PosixFileViewTest, WriteInPlaceRewritesOneRange) {
    Bbs.WriteText("Ra/USERS.BBS", "aaaabbbbcccc");
    const std::vector<std::uint8_t> record = {'X', 'Y', 'Z', 'W'};
    ASSERT_TRUE(View->WriteInPlace("c:\\users.bbs", 4, record).Ok());
    const auto bytes = Bbs.Read("Ra/USERS.BBS");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aaaaXYZWcccc");
    EXPECT_EQ(View->WriteInPlace("c:\\none.bbs", 0, record).Failed, FileResult::Stage::Open);
}

} // namespace
