// The sysop's hot-keys for real: a headless door with a caller on a socket the host keeps a copy
// of, the sysop at a monitor attached to the door's socket, and what the caller, the host files
// and the exit code show afterwards.
#include "tests/e2e/Monitor.h"
#include "tests/e2e/TtyTmux.h"
#include "tests/support/RecordLock.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Quote;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t RecordSize = 1016;
constexpr std::size_t SecurityOffset = 450;
constexpr std::size_t UserDataOffset = 241;
constexpr std::size_t MinutesOffset = 1293;

std::uint16_t U16At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

std::string Key(std::uint8_t scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}

class HotKeysOverMonitor : public testing::Test {
protected:
    void SetUp() override {
        bbs.Write("CONFIG.RA", {{"textfiles", "TXT\\"}, {"userbase", ""}});
        bbs.MakeDir("TXT");
        tools::FieldList caller = support::TypicalCaller();
        caller.insert(
            caller.end(),
            {{"userindex", "2"}, {"handle", ""}, {"errorfree", "0"}, {"iemsi", "0"}, {"rip", "0"}});
        bbs.Write("EXITINFO.BBS", caller);
        bbs.WriteRecords("USERS.BBS",
                         {{{"fill", "pattern"}, {"name", "Sysop"}, {"security", "255"}},
                          {{"fill", "1"}, {"name", "Joe Caller"}, {"security", "20"}},
                          {{"fill", "2"}, {"name", "Joe Caller"}, {"security", "20"}}});
        exitInfo = bbs.Read("EXITINFO.BBS");
        users = bbs.Read("USERS.BBS");
        socketPath = bbs.PathOf("sysop.sock");
        // The door's end is inherited; the host keeps its own copy, as a BBS that carries on
        // with the caller after the door does.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fcntl(pair[1], F_SETFD, FD_CLOEXEC);
        door = std::make_unique<e2e::Child>(
            std::vector<std::string>{
                "/bin/sh", "-c",
                "cd " + Quote(bbs.Dir()) + " && " + Limits() + "RA=" + Quote(bbs.Dir()) + " exec " +
                    TREVOLAN_HOTKEY_PROBE_BINARY + " --local=none --link=fd:" +
                    std::to_string(pair[0]) + " --sysop-socket=" + Quote(socketPath) +
                    " --log=door.log --screen-dump=screen.txt"},
            bbs.PathOf("door.out"), bbs.PathOf("door.err"));
        ASSERT_TRUE(door->Started());
        fcntl(pair[0], F_SETFD, FD_CLOEXEC);
        ASSERT_EQ(ReadCaller("ready\r\n"), "ready\r\n");
        int fd = -1;
        ASSERT_TRUE(e2e::WaitUntil([&] { return (fd = e2e::Connect(socketPath)) >= 0; }));
        monitor = std::make_unique<e2e::MonitorConnection>(fd);
        ASSERT_TRUE(monitor->WaitForRow(24, "Joe Caller of Springfield at 38400 BPS"))
            << monitor->Terminal.Row(24);
        ASSERT_TRUE(monitor->WaitForRow(25, "Security: 20  Time: 45 mins" + std::string(12, ' ') +
                                                "(ANSI)"))
            << monitor->Terminal.Row(25);
    }
    void TearDown() override {
        for (const int fd : pair) {
            close(fd);
        }
    }

    // The caller's bytes until the text has come, the stream ended or two seconds passed.
    std::string ReadCaller(const std::string& awaited = {}) {
        std::string got;
        e2e::WaitUntil(
            [&] {
                pollfd p{pair[1], POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    char buffer[512];
                    const ssize_t n = read(pair[1], buffer, sizeof buffer);
                    if (n <= 0) {
                        callerEnded = true;
                        return true;
                    }
                    got.append(buffer, static_cast<std::size_t>(n));
                }
                return !awaited.empty() && got.find(awaited) != std::string::npos;
            },
            std::chrono::seconds(2));
        return got;
    }
    void CallerSends(const std::string& bytes) const {
        ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string Log() const { return e2e::ReadFile(bbs.PathOf("door.log")); }
    // Shell commands that set the door's resource limits before it starts.
    [[nodiscard]] virtual std::string Limits() const { return ""; }
    // The names in the node directory.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(bbs.Dir())) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    support::TempBbs bbs;
    std::string socketPath;
    int pair[2] = {-1, -1}; // [0] the door's end, kept by the host too; [1] the caller's
    std::unique_ptr<e2e::Child> door;
    std::unique_ptr<e2e::MonitorConnection> monitor;
    Bytes exitInfo;
    Bytes users;
    bool callerEnded = false;
};

TEST_F(HotKeysOverMonitor, TimeAndSecurityKeysReachTheStatusLineAndTheHost) {
    monitor->Send(Key(73) + Key(73) + Key(81)); // PgUp, PgUp, PgDn
    ASSERT_TRUE(monitor->WaitForRowStart(25, "Security: 20  Time: 46 mins"))
        << monitor->Terminal.Row(25);
    monitor->Send(Key(31) + "\b\b5x0\r"); // Alt-S: the x is no digit
    ASSERT_TRUE(monitor->WaitForRowStart(25, "Security: 50  Time: 46 mins"))
        << monitor->Terminal.Row(25);
    CallerSends("q");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(ReadCaller(), "") << "the caller sees nothing of the sysop's keys";

    const Bytes written = bbs.Read("EXITINFO.BBS");
    EXPECT_EQ(U16At(written, MinutesOffset), 46);
    EXPECT_EQ(U16At(written, UserDataOffset + SecurityOffset), 50);
    EXPECT_EQ(bbs.Read("USERS.BBS"), users);
    const std::string log = Log();
    EXPECT_NE(log.find("PgUp: time left 45 -> 46"), std::string::npos) << log;
    EXPECT_NE(log.find("PgDn: time left 47 -> 46"), std::string::npos) << log;
    EXPECT_NE(log.find("Alt-S: security 20 -> 50"), std::string::npos) << log;
}

TEST_F(HotKeysOverMonitor, AMonitorThatDetachesMidEditLeavesTheLevelAsItWas) {
    monitor->Send(Key(31) + "\b\b9");
    ASSERT_TRUE(monitor->WaitForRowStart(25, "Security: 9"));
    monitor.reset();
    CallerSends("q"); // waits in the link until the edit has ended
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(U16At(bbs.Read("EXITINFO.BBS"), UserDataOffset + SecurityOffset), 20);
    EXPECT_NE(Log().find("Alt-S: security 20 -> 20"), std::string::npos) << Log();
}

// Alt-C in the middle of a screen file: the sysop sees the chat and types in it, the screen
// comes back after the Esc, and the rest of the file is drawn there in its own colour.
TEST_F(HotKeysOverMonitor, AChatDuringAScreenFileIsOnTheSysopsScreen) {
    std::string news = "\x1b[2J\x1b[0;32mTODAY'S NEWS";
    for (int item = 0; item < 1000; ++item) {
        news += "\x1b[3;1Hitem " + std::to_string(item);
    }
    bbs.WriteText("NEWS.ANS", news);
    CallerSends("f");
    ASSERT_TRUE(monitor->WaitForRowStart(3, "item ")) << monitor->Terminal.Row(3);
    monitor->Send(Key(46));
    ASSERT_TRUE(monitor->WaitForRowStart(1, " ■ SYSOP")) << monitor->Terminal.Row(1);
    ASSERT_TRUE(monitor->WaitForRowStart(23, "Press Ctrl + R to re-draw screen"));
    monitor->Send("hi");
    ASSERT_TRUE(monitor->WaitForRow(2, "hi")) << monitor->Terminal.Row(2);
    monitor->Send("\x1b");
    ASSERT_TRUE(monitor->WaitForRowStart(4, "FILE DONE")) << monitor->Terminal.Row(4);
    EXPECT_EQ(monitor->Terminal.Row(1), "TODAY'S NEWS");
    EXPECT_EQ(monitor->Terminal.Row(3), "item 999");
    EXPECT_EQ(monitor->Terminal.AttributeAt(8, 3), "02") << "the file's green, not the chat's";
    const std::string caller = ReadCaller("FILE DONE");
    EXPECT_NE(caller.find("item 999"), std::string::npos);
    CallerSends("q");
    EXPECT_EQ(door->Wait(), 0);
}

TEST_F(HotKeysOverMonitor, AltXLeavesTheCallerOnLineForTheHost) {
    monitor->Send(Key(45));
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(ReadCaller(), "");
    EXPECT_FALSE(callerEnded) << "the line is not hung up";
    CallerSends("still here");
    char buffer[16] = {};
    EXPECT_EQ(read(pair[0], buffer, sizeof buffer), 10) << "the host goes on with the caller";
    const std::string dump = e2e::ReadFile(bbs.PathOf("screen.txt"));
    const std::string exiting = "■ EXITING...";
    EXPECT_EQ(dump.compare(dump.find('\n') + 1, exiting.size(), exiting), 0) << dump;
    EXPECT_EQ(bbs.Read("EXITINFO.BBS"), exitInfo);
    EXPECT_NE(Log().find("Alt-X"), std::string::npos);
}

TEST_F(HotKeysOverMonitor, AltHHangsUpThoughTheHostHoldsTheSocket) {
    monitor->Send(Key(35));
    EXPECT_EQ(ReadCaller(), "");
    EXPECT_TRUE(callerEnded);
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_EQ(bbs.Read("EXITINFO.BBS"), exitInfo) << "no EXITINFO.BBS written";
    EXPECT_NE(Log().find("Alt-H"), std::string::npos);
}

TEST_F(HotKeysOverMonitor, AltLLocksOutTheCallersOwnRecordAndHangsUp) {
    monitor->Send(Key(38));
    EXPECT_EQ(ReadCaller(), "\x1b[0;0H\x1b[1;31mYOU ARE LOCKED OUT OF THIS BBS!\r\n\a");
    EXPECT_TRUE(callerEnded);
    EXPECT_EQ(door->Wait(), 5);
    // The record EXITINFO.BBS names, though an earlier one holds the same name.
    const Bytes after = bbs.Read("USERS.BBS");
    ASSERT_EQ(after.size(), users.size());
    EXPECT_EQ(U16At(after, 2 * RecordSize + SecurityOffset), 0);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 2 * RecordSize, users.begin()))
        << "the sysop's record and the other one stay";
    EXPECT_EQ(bbs.Read("EXITINFO.BBS"), exitInfo);
    EXPECT_NE(Log().find("lockout: USERS.BBS record 2 (Joe Caller) security 0"), std::string::npos)
        << Log();
}

// A FIFO nobody writes to in USERS.BBS's place, put there after the start: refused at once, and
// never with the lockout's own exit code, and nothing reaches the caller.
TEST_F(HotKeysOverMonitor, AltLOnAUserFileThatIsAFifoCannotBeAllocated) {
    ASSERT_EQ(unlink(bbs.PathOf("USERS.BBS").c_str()), 0);
    ASSERT_EQ(mkfifo(bbs.PathOf("USERS.BBS").c_str(), 0600), 0);
    monitor->Send(Key(38));
    EXPECT_EQ(door->Wait(), 1);
    EXPECT_EQ(ReadCaller(), "");
    // CONFIG.RA names no user-file directory: the file is the one in the door's own.
    EXPECT_NE(Log().find("fatal error 1: ! ERROR ALLOCATING USERS.BBS"), std::string::npos)
        << Log();
}

// A sysop trying the door by hand, with no EXITINFO.BBS: Alt-L ends the session as a lockout
// does, and the stand-in caller "Sysop" locks the sysop's own record out of nothing; with nothing
// written the host is not told of a lockout (5).
TEST(HotKeysWithoutACaller, AltLWritesNoRecordForTheStandInCaller) {
    support::TempBbs bbs;
    bbs.Write("CONFIG.RA", {{"textfiles", "TXT\\"}, {"userbase", ""}});
    bbs.MakeDir("TXT");
    bbs.WriteRecords("USERS.BBS", {{{"fill", "pattern"}, {"name", "Sysop"}, {"security", "255"}},
                                   {{"fill", "1"}, {"name", "Joe Caller"}, {"security", "20"}}});
    const Bytes users = bbs.Read("USERS.BBS");
    const std::string socketPath = bbs.PathOf("sysop.sock");
    e2e::Child door({"/bin/sh", "-c",
                     "cd " + Quote(bbs.Dir()) + " && RA=" + Quote(bbs.Dir()) + " exec " +
                         TREVOLAN_HOTKEY_PROBE_BINARY + " --local=none --link=none" +
                         " --sysop-socket=" + Quote(socketPath) + " --log=door.log"},
                    bbs.PathOf("door.out"), bbs.PathOf("door.err"));
    ASSERT_TRUE(door.Started());
    int fd = -1;
    ASSERT_TRUE(e2e::WaitUntil([&] { return (fd = e2e::Connect(socketPath)) >= 0; }));
    e2e::MonitorConnection monitor(fd);
    ASSERT_TRUE(monitor.WaitForRowStart(24, "Sysop of This BBS")) << monitor.Terminal.Row(24);
    monitor.Send(Key(38));
    ASSERT_TRUE(monitor.WaitForRow(24, "Lockout: no EXITINFO.BBS, no USERS.BBS record written"))
        << monitor.Terminal.Row(24);
    EXPECT_EQ(door.Wait(), 1);
    EXPECT_EQ(bbs.Read("USERS.BBS"), users) << "the sysop's record stays as it was";
    EXPECT_FALSE(bbs.Exists("EXITINFO.BBS"));
    const std::string log = e2e::ReadFile(bbs.PathOf("door.log"));
    EXPECT_NE(log.find("lockout: no EXITINFO.BBS, so no record of USERS.BBS is written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("lockout: nothing written, so exit code 1, not 5"), std::string::npos)
        << log;
}

TEST_F(HotKeysOverMonitor, AltJHeadlessRunsNoShellAndAltCChatsThenRepaintsForTheCaller) {
    monitor->Send(Key(36));
    ASSERT_TRUE(monitor->WaitForRow(24, "Shell not run: no local terminal"))
        << monitor->Terminal.Row(24);
    monitor->Send(Key(46));
    const std::string chat =
        ReadCaller("Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen");
    EXPECT_NE(chat.find("\x1b[2J"), std::string::npos) << "Alt-J sent nothing, Alt-C a chat";
    EXPECT_EQ(chat.find("shelled"), std::string::npos);
    ASSERT_TRUE(monitor->WaitForRow(1, " ■ SYSOP")) << monitor->Terminal.Row(1);
    CallerSends("hello");
    ASSERT_TRUE(monitor->WaitForRow(13, "hello")) << monitor->Terminal.Row(13);
    monitor->Send("hi");
    EXPECT_NE(ReadCaller("\x1b[2;1Hhi").find("\x1b[2;1Hhi"), std::string::npos);
    monitor->Send("\x1b");
    const std::string repaint = ReadCaller("ready");
    EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos) << "a fresh screen after the chat";
    CallerSends("a");
    // The cursor put back goes out before the door waits again.
    const std::string rest = repaint + ReadCaller(" 97");
    EXPECT_TRUE(rest.ends_with("\x1b[2;1H 97")) << "the door waits for keys again";
    CallerSends("q");
    EXPECT_EQ(door->Wait(), 0);
    EXPECT_NE(Log().find("sysop shell not run: no local terminal"), std::string::npos);
}

// Another program holds the caller's USERS.BBS record when the sysop locks the caller out: the
// wait for it ends with the host's hang-up or the caller's, as every wait of the door does.
struct HeldRecordCase {
    const char* Name;
    int Signal; // 0: the caller hangs up instead
};

void PrintTo(const HeldRecordCase& c, std::ostream* os) {
    *os << c.Name;
}

class HeldRecordOverMonitor : public HotKeysOverMonitor,
                              public testing::WithParamInterface<HeldRecordCase> {};

TEST_P(HeldRecordOverMonitor, AHangUpEndsTheWaitForTheLockWithSixWithin250Ms) {
    const int holder = open(bbs.PathOf("USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(support::LockRecord(holder, F_SETLK, F_WRLCK, 2, RecordSize), 0);
    monitor->Send(Key(38));
    ASSERT_TRUE(e2e::WaitUntil([&] { return Log().find("Alt-L") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the wait
    const auto start = std::chrono::steady_clock::now();
    if (GetParam().Signal != 0) {
        kill(door->Pid(), GetParam().Signal);
    } else {
        shutdown(pair[1], SHUT_RDWR);
    }
    ASSERT_TRUE(e2e::WaitUntil([&] { return door->Exited(); }, std::chrono::seconds(5)));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(door->Wait(), 6);
    EXPECT_LT(after.count(), 250 + 20) << "polled every 20 ms";
    EXPECT_EQ(bbs.Read("USERS.BBS"), users);
    close(holder);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldRecordOverMonitor,
                         testing::Values(HeldRecordCase{"Term", SIGTERM},
                                         HeldRecordCase{"Hup", SIGHUP},
                                         HeldRecordCase{"CallerHangsUp", 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A file-size limit of 2 KB: EXITINFO.BBS (2363 bytes) cannot be written whole, nor the caller's
// record, the third of USERS.BBS, whose first 16 bytes lie below the limit. Either ends as a disk
// write error, 101, with the old file whole and the log's last line written.
class SizeLimitedDoor : public HotKeysOverMonitor {
protected:
    // Blocks of 512 bytes, as a POSIX shell counts them.
    [[nodiscard]] std::string Limits() const override { return "ulimit -f 4 && "; }
};

TEST_F(SizeLimitedDoor, TheWriteBackOfExitInfoFailsAsADiskWriteErrorLeavingTheOldFile) {
    const std::set<std::string> before = Names();
    CallerSends("q");
    EXPECT_EQ(door->Wait(), 101);
    EXPECT_EQ(bbs.Read("EXITINFO.BBS"), exitInfo);
    std::set<std::string> after = Names();
    after.insert("sysop.sock"); // removed at the end
    after.erase("screen.txt");  // written at the end
    EXPECT_EQ(after, before) << "no temporary file left";
    const std::string log = Log();
    EXPECT_NE(log.find("I/O error 101"), std::string::npos) << log;
    EXPECT_NE(log.find("end: exit code 101\n"), std::string::npos) << log;
}

TEST_F(SizeLimitedDoor, ALockoutWritesTheRecordWholeOrNotAtAll) {
    monitor->Send(Key(38));
    EXPECT_EQ(door->Wait(), 101);
    EXPECT_EQ(bbs.Read("USERS.BBS"), users) << "not the first 16 bytes of the new record";
    char sent = 0;
    EXPECT_LT(recv(pair[1], &sent, 1, MSG_DONTWAIT), 0) << "no lockout shown";
    const std::string log = Log();
    EXPECT_NE(log.find("I/O error 101 writing"), std::string::npos) << log;
    EXPECT_NE(log.find("end: exit code 101\n"), std::string::npos) << log;
}

} // namespace
