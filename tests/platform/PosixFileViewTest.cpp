#include "platform/posix/PosixFileView.h"

#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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

    // The entries of Ra/ whose names begin as EXITINFO.BBS's temporaries do.
    std::vector<std::string> Temporaries() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Bbs.PathOf("Ra"))) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".EXITINFO.BBS.", 0) == 0) {
                names.push_back(name);
            }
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
// What a lookup found is kept for the run, so a host file is found with one walk of its path;
// a kept name that has gone is looked up afresh, and a directory read before a name was made in
// it shows that name, however long it had been unchanged.
TEST_F(PosixFileViewTest, KeptLookupsFollowRenamesRemovalsAndNewNames) {
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/Config.RA");
    std::filesystem::rename(Bbs.PathOf("Ra/Config.RA"), Bbs.PathOf("Ra/CONFIG.ra"));
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(View->ReadAll("C:\\config.ra", bytes).Ok());
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/CONFIG.ra");
    EXPECT_EQ(View->Search("C:\\CONFIG.RA", Attr::AnyEntry).size(), 1U);
    std::filesystem::remove(Bbs.PathOf("Ra/CONFIG.ra"));
    EXPECT_TRUE(View->Search("C:\\CONFIG.RA", Attr::AnyEntry).empty());
    EXPECT_EQ(View->HostPath("C:\\config.ra"), Bbs.PathOf("Ra") + "/config.ra");

    for (const int age : {0, 3600}) {
        SCOPED_TRACE(age == 0 ? "a directory just changed" : "a directory unchanged for an hour");
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Bbs.PathOf("Ra").c_str(), times, 0), 0);
        const std::string later = "Later" + std::to_string(age) + ".Txt";
        EXPECT_FALSE(View->Search("C:\\" + later, Attr::AnyEntry).size() == 1); // read it now
        Bbs.WriteText("Ra/" + later, "x");
        EXPECT_EQ(View->HostPath("C:\\LATER" + std::to_string(age) + ".TXT"),
                  Bbs.PathOf("Ra") + "/" + later);
    }
}

// A node that is its own RA reaches one directory both as "." and by its full name: what was
// read of it one way answers the other, and still shows what changed in it since.
TEST_F(PosixFileViewTest, TheCurrentDirectoryByEitherNameIsOneDirectory) {
    const std::string node = Bbs.PathOf("Ra");
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(node.c_str()), 0);
    struct Back {
        std::string Dir;
        ~Back() { (void)chdir(Dir.c_str()); }
    } back{before};
    Bbs.WriteText("Ra/EXITINFO.BBS", "old");
    Bbs.WriteText("Ra/.EXITINFO.BBS.a1B2c3", "half"); // a killed door's
    const timespec settled[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, node.c_str(), settled, 0), 0);
    posix::PosixFileView view(".", {{'C', node}});

    ASSERT_EQ(view.HostPath("exitinfo.bbs"), "./EXITINFO.BBS");
    view.RemoveStaleTemporaries("./EXITINFO.BBS");
    EXPECT_FALSE(Bbs.Exists("Ra/.EXITINFO.BBS.a1B2c3"));
    EXPECT_EQ(view.HostPath("C:\\config.ra"), node + "/Config.RA");
    EXPECT_EQ(view.Search(node + "/TXT/LOCKOUT.A01", Attr::AnyEntry).size(), 1U);
    Bbs.WriteText("Ra/TREVLN!.CTL", "x");
    EXPECT_EQ(view.HostPath("C:\\trevln!.ctl"), node + "/TREVLN!.CTL");
    EXPECT_EQ(view.Search("trevln!.ctl", Attr::AnyEntry).size(), 1U);
    std::string dos = node.substr(1);
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_EQ(view.CurrentDirectory(0), dos);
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

// Host files that are not files: each operation refuses them at once with access denied, and no
// open ever waits for a writer to come to a FIFO. Run in a child under an alarm, so that an open
// that blocks fails the test instead of hanging it.
TEST_F(PosixFileViewTest, EntriesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(Bbs.PathOf("Ra/EXITINFO.BBS").c_str(), 0600), 0);
    struct Case {
        const char* Name;
        std::function<FileResult(posix::PosixFileView&)> Run;
    };
    const Case cases[] = {
        {"ReadRecord",
         [](posix::PosixFileView& v) {
             std::vector<std::uint8_t> b(10);
             return v.ReadRecord("C:\\EXITINFO.BBS", b);
         }},
        {"ReadAll",
         [](posix::PosixFileView& v) {
             std::vector<std::uint8_t> b;
             return v.ReadAll("c:\\exitinfo.bbs", b);
         }},
        {"WriteInPlace",
         [](posix::PosixFileView& v) {
             return v.WriteInPlace("C:\\EXITINFO.BBS", 0, std::vector<std::uint8_t>{'x'});
         }},
        {"ReplaceFile",
         [](posix::PosixFileView& v) {
             return v.ReplaceFile("C:\\EXITINFO.BBS", std::vector<std::uint8_t>{'x'});
         }},
        {"ReadAllOfADevice",
         [](posix::PosixFileView& v) {
             std::vector<std::uint8_t> b;
             return v.ReadAll("/dev/zero", b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(5);
            const FileResult r = c.Run(*View);
            _exit(r.Failed == FileResult::Stage::Open ? r.Error : 99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), platform::DosError::AccessDenied);
    }
    struct stat st {};
    ASSERT_EQ(lstat(Bbs.PathOf("Ra/EXITINFO.BBS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)); // not replaced either
}

// Sysops link node files into shared folders: the link's target gets the new contents, in its
// own folder, and the link stays a link.
TEST_F(PosixFileViewTest, ReplaceThroughASymbolicLinkReplacesItsTarget) {
    Bbs.MakeDir("shared");
    struct Case {
        const char* Name;
        std::string Target;
    };
    const Case cases[] = {{"relative", "../shared/node1.bbs"},
                          {"absolute", Bbs.PathOf("shared/node1.bbs")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bbs.WriteText("shared/node1.bbs", "old");
        chmod(Bbs.PathOf("shared/node1.bbs").c_str(), 0640);
        std::filesystem::remove(Bbs.PathOf("Ra/EXITINFO.BBS"));
        ASSERT_EQ(symlink(c.Target.c_str(), Bbs.PathOf("Ra/EXITINFO.BBS").c_str()), 0);
        const std::vector<std::uint8_t> next = {'n', 'e', 'w'};
        ASSERT_TRUE(View->ReplaceFile("C:\\exitinfo.bbs", next).Ok());
        EXPECT_EQ(Bbs.Read("shared/node1.bbs"), next);
        EXPECT_TRUE(std::filesystem::is_symlink(Bbs.PathOf("Ra/EXITINFO.BBS")));
        EXPECT_EQ(std::filesystem::read_symlink(Bbs.PathOf("Ra/EXITINFO.BBS")).string(), c.Target);
        struct stat st {};
        ASSERT_EQ(stat(Bbs.PathOf("shared/node1.bbs").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640U);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Bbs.PathOf("shared")),
                                std::filesystem::directory_iterator{}),
                  1);
    }
    // A loop of links is refused, not followed for ever.
    Bbs.MakeDir("loop");
    ASSERT_EQ(symlink("b", Bbs.PathOf("loop/a").c_str()), 0);
    ASSERT_EQ(symlink("a", Bbs.PathOf("loop/b").c_str()), 0);
    const FileResult loop =
        View->ReplaceHostFile(Bbs.PathOf("loop/a"), std::vector<std::uint8_t>{'x'});
    EXPECT_EQ(loop.Failed, FileResult::Stage::Open);
}

// Holds a write lock on a file, as a live door holds its temporary, until the pipe closes.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
            char c = locked ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
    }
    ~LockHolder() {
        close(release[1]);
        waitpid(child, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    int release[2] = {-1, -1};
    pid_t child = -1;
};

// What a door killed inside the write-back leaves is removed by the next one in that folder;
// a temporary that a live door holds locked, and anything not of this file's kind, stays.
TEST_F(PosixFileViewTest, StaleTemporariesGoAndALiveDoorsStays) {
    Bbs.WriteText("Ra/EXITINFO.BBS", "old");
    const char* stale[] = {".EXITINFO.BBS.a1B2c3", ".exitinfo.bbs.Zz9900"};
    const char* kept[] = {".EXITINFO.BBS.old", ".CONFIG.RA.a1B2c3", "EXITINFO.BBS.a1B2c3",
                          ".EXITINFO.BBS.ab-123"};
    for (const char* name : stale) {
        Bbs.WriteText(std::string("Ra/") + name, "half");
    }
    for (const char* name : kept) {
        Bbs.WriteText(std::string("Ra/") + name, "other");
    }
    Bbs.WriteText("Ra/.EXITINFO.BBS.LiVe01", "live");
    LockHolder live(Bbs.PathOf("Ra/.EXITINFO.BBS.LiVe01"));

    View->RemoveStaleTemporaries(Bbs.PathOf("Ra/EXITINFO.BBS"));
    for (const char* name : stale) {
        EXPECT_FALSE(Bbs.Exists(std::string("Ra/") + name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(Bbs.Exists(std::string("Ra/") + name)) << name;
    }
    EXPECT_TRUE(Bbs.Exists("Ra/.EXITINFO.BBS.LiVe01"));

    // A replacement cleans up as well, and its own temporary is gone once it is done.
    Bbs.WriteText("Ra/.EXITINFO.BBS.q7W8e9", "half");
    ASSERT_TRUE(View->ReplaceFile("C:\\EXITINFO.BBS", std::vector<std::uint8_t>{'n'}).Ok());
    EXPECT_FALSE(Bbs.Exists("Ra/.EXITINFO.BBS.q7W8e9"));
    EXPECT_TRUE(Bbs.Exists("Ra/.EXITINFO.BBS.LiVe01"));
    EXPECT_EQ(Temporaries(),
              (std::vector<std::string>{".EXITINFO.BBS.LiVe01", ".EXITINFO.BBS.ab-123",
                                        ".EXITINFO.BBS.old"}));
}

// Doors killed at random points of their write-backs: the file is always whole, old or new, and
// whatever temporaries they left, the next door's clean-up leaves none.
TEST_F(PosixFileViewTest, DoorsKilledInsideTheWriteBackLeaveNothingBehind) {
    const std::vector<std::uint8_t> first(256 * 1024, 'a');
    Bbs.WriteBytes("Ra/EXITINFO.BBS", first);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            posix::PosixFileView view(Bbs.Dir(), {});
            const std::vector<std::uint8_t> next(256 * 1024, 'b');
            for (;;) {
                (void)view.ReplaceFile("Ra/EXITINFO.BBS", next);
            }
        }
        usleep(static_cast<useconds_t>(2000 + round * 1500));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const auto now = Bbs.Read("Ra/EXITINFO.BBS");
        ASSERT_EQ(now.size(), first.size());
        EXPECT_TRUE(std::all_of(now.begin(), now.end(), [&](auto b) { return b == now[0]; }));
        View->RemoveStaleTemporaries(Bbs.PathOf("Ra/EXITINFO.BBS"));
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

} // namespace
