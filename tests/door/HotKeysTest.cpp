#include "door/HotKeys.h"

#include "console/Console.h"
#include "door/ExitInfo.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "platform/posix/PosixClock.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecordLock.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using base::Get;
using base::Set;
using door::Session;
using door::UserRecordSize;
using door::UserField::Name;
using door::UserField::Security;
using support::ScreenRow;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t SecurityOffset = 450;

class LockOutTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::Host.Events = &Log;
        Bbs.MakeDir("users");
        Bbs.MakeDir("txt");
        Paths("TXT\\", "USERS\\");
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
        // Four users; every byte of each record differs from the others'.
        Bbs.WriteRecords("users/USERS.BBS", {{{"fill", "pattern"}, {"name", "Sysop"}},
                                             {{"fill", "1"}, {"name", "Ann"}},
                                             {{"fill", "2"}, {"name", "Joe Caller"}},
                                             {{"fill", "3"}, {"name", "Joe Caller"}}});
        Before = Bbs.Read("users/USERS.BBS");
        Caller("Joe Caller", 2);
    }
    // CONFIG.RA's text-files and user-file directories.
    static void Paths(const std::string& textFiles, const std::string& userBase) {
        Set(Session.Config, door::ConfigField::TextFilesPath, textFiles);
        Set(Session.Config, door::ConfigField::UserBasePath, userBase);
    }
    // The caller as EXITINFO.BBS hands it over: the user record, and the record number.
    void Caller(const std::string& name, std::int16_t recordNo) {
        Session.User.fill(0xEE);
        Set(Session.User, Name, name);
        Set(Session.User, Security, 20);
        Session.UserRecordNo = recordNo;
    }
    // Runs the lockout to its end; the exit code.
    static int LockOut() {
        try {
            door::LockOutCaller();
        } catch (const platform::ProgramExit& exit) {
            return exit.Code;
        }
        ADD_FAILURE() << "the lockout returned";
        return -1;
    }
    // What USERS.BBS should hold: the old file with the caller's record (security 0) at index.
    Bytes WithCallerAt(std::size_t index) const {
        Bytes expected = Before;
        door::UserRecord locked = Session.User;
        Set(locked, Security, 0);
        std::copy(locked.begin(), locked.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(index * UserRecordSize));
        return expected;
    }
    std::string CallerText() {
        Link.Flush();
        return std::string(Link.Sent.begin(), Link.Sent.end());
    }

    doubles::MemoryLog Log;
    Bytes Before;
};

TEST_F(LockOutTest, RewritesOnlyTheCallersRecordAndHangsUp) {
    EXPECT_EQ(LockOut(), 5);
    const Bytes after = Bbs.Read("users/USERS.BBS");
    EXPECT_EQ(after, WithCallerAt(2));
    EXPECT_EQ(after[2 * UserRecordSize + SecurityOffset], 0);
    EXPECT_EQ(Get(Session.User, Security), 0);
    EXPECT_TRUE(Log.Mentions("record 2 (Joe Caller) security 0"));
    // No LOCKOUT screen: the one-line message, in colour 12, at a position the local console
    // ignores, then the bell for the caller only.
    EXPECT_EQ(CallerText(), "\x1b[0;0H\x1b[1;31mYOU ARE LOCKED OUT OF THIS BBS!\r\n\a");
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_TRUE(console::Screen.Tones.empty()) << "the sysop hears no bell with a caller on line";
}

struct PositionCase {
    std::string Name;
    std::int16_t RecordNo;
    std::size_t Expected; // the record rewritten
};

class LockOutPositions : public LockOutTest, public testing::WithParamInterface<PositionCase> {};

INSTANTIATE_TEST_SUITE_P(RecordNumbers, LockOutPositions,
                         testing::Values(PositionCase{"TheNumberedRecord", 3, 3},
                                         PositionCase{"NoNumberFindsTheFirstByName", -1, 2},
                                         PositionCase{"AnotherUsersRecordFindsTheCallers", 1, 2},
                                         PositionCase{"TheSysopsRecordIsNeverTakenOnTrust", 0, 2},
                                         PositionCase{"BeyondTheEndFindsByName", 40, 2},
                                         PositionCase{"FarBeyondTheEnd", 32767, 2}),
                         [](const auto& p) { return p.param.Name; });

TEST_P(LockOutPositions, LandOnTheCallersOwnRecord) {
    Session.UserRecordNo = GetParam().RecordNo;
    EXPECT_EQ(LockOut(), 5);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), WithCallerAt(GetParam().Expected));
}

// Nothing written: the caller is still shown the lockout and hung up, as the sysop asked, but the
// host is not told of a lockout (5) that no record holds.
TEST_F(LockOutTest, ACallerWithoutARecordChangesNothingAndEndsWithOneNotFive) {
    Caller("Nobody Here", 2);
    EXPECT_EQ(LockOut(), 1);
    EXPECT_TRUE(Log.Mentions("lockout: nothing written, so exit code 1, not 5"));
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_NE(CallerText().find("YOU ARE LOCKED OUT"), std::string::npos);
    EXPECT_TRUE(Log.Mentions("no record of Nobody Here"));
    EXPECT_EQ(ScreenRow(24).rfind("Lockout: no record of Nobody Here in USERS.BBS", 0), 0U);
}

// Without EXITINFO.BBS the caller is the defaults' "Sysop", whom no record describes: the sysop
// trying the door by hand is locked out of the session, never out of the BBS.
TEST_F(LockOutTest, TheStandInOfARunWithoutExitInfoIsLockedOutOfTheSessionOnly) {
    ASSERT_FALSE(Bbs.Exists("EXITINFO.BBS"));
    door::ReadExitInfo("");
    ASSERT_EQ(Get(Session.User, Name), "Sysop");
    for (const std::int16_t recordNo : {std::int16_t{0}, std::int16_t{-1}}) {
        SCOPED_TRACE(recordNo);
        Session.UserRecordNo = recordNo;
        Link.Sent.clear();
        EXPECT_EQ(LockOut(), 1) << "nothing written";
        EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before) << "the sysop's record stays";
        EXPECT_NE(CallerText().find("YOU ARE LOCKED OUT"), std::string::npos);
        EXPECT_TRUE(Link.DtrDropped);
        EXPECT_TRUE(Log.Mentions("lockout: no EXITINFO.BBS, so no record of USERS\\USERS.BBS"));
        EXPECT_EQ(ScreenRow(24), "Lockout: no EXITINFO.BBS, no USERS.BBS record written");
    }
}

TEST_F(LockOutTest, ANameThatIsAPrefixOfAnotherDoesNotMatchIt) {
    Caller("Joe", -1);
    EXPECT_EQ(LockOut(), 1);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);
}

TEST_F(LockOutTest, ARecordWithABadNameLengthIsPassedOverForTheNameSearch) {
    Bytes users = Before;
    users[2 * UserRecordSize] = 200; // no valid name: longer than its room
    Bbs.WriteBytes("users/USERS.BBS", users);
    Before = users;
    EXPECT_EQ(LockOut(), 5);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), WithCallerAt(3));
}

TEST_F(LockOutTest, AShortRecordAtTheEndIsNeverWritten) {
    // Three whole records and most of the fourth, the caller's.
    Bytes users(Before.begin(), Before.end() - 100);
    Bbs.WriteBytes("users/USERS.BBS", users);
    Before = users;
    Caller("Joe Caller", 3);
    EXPECT_EQ(LockOut(), 5);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), WithCallerAt(2)) << "the whole record before it";

    // A file shorter than any record: no match, nothing written.
    Bbs.WriteBytes("users/USERS.BBS", Bytes(1000, 0));
    Before = Bbs.Read("users/USERS.BBS");
    Caller("Joe Caller", 0);
    EXPECT_EQ(LockOut(), 1);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);
}

TEST_F(LockOutTest, AMissingUserFileEndsWithItsErrorAndNoLockout) {
    Paths("TXT\\", "NOWHERE\\");
    EXPECT_EQ(LockOut(), 3); // path not found
    Paths("TXT\\", "TXT\\");
    EXPECT_EQ(LockOut(), 2); // file not found
    EXPECT_EQ(CallerText(), "") << "the caller is neither shown the lockout";
    EXPECT_FALSE(Link.DtrDropped) << "nor hung up";
}

// A FIFO (no writer) or a directory where USERS.BBS should be: never waited on, and no exit code
// that the host could take for a lockout (access denied is 5, the lockout's own).
TEST_F(LockOutTest, AUserFileThatIsNoFileCannotBeAllocated) {
    const std::string users = Bbs.PathOf("users/USERS.BBS");
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        std::filesystem::remove(users);
        ASSERT_EQ(fifo ? mkfifo(users.c_str(), 0600) : mkdir(users.c_str(), 0700), 0);
        EXPECT_EQ(LockOut(), 1);
        EXPECT_TRUE(
            Log.Mentions("fatal error 1: ! ERROR ALLOCATING USERS\\USERS.BBS - " + users +
                         (fifo ? " is a FIFO, not a regular file" : " is a directory, not a file")))
            << Log.Lines.back();
        EXPECT_EQ(CallerText(), "");
        EXPECT_FALSE(Link.DtrDropped);
    }
}

// A USERS.BBS the door may not write is no lockout either: access denied's number is 5, the
// lockout's own exit code. Read-only counts for every user (DOS refuses such a file to a writer),
// and the system's refusal as well.
TEST_F(LockOutTest, AUserFileTheDoorMayNotWriteEndsWithOneAndNoLockout) {
    const std::string users = Bbs.PathOf("users/USERS.BBS");
    ASSERT_EQ(chmod(users.c_str(), 0444), 0);
    EXPECT_EQ(LockOut(), 1);
    EXPECT_TRUE(Log.Mentions("fatal error 1: ! ERROR ALLOCATING USERS\\USERS.BBS - " + users +
                             " is read-only: the lockout rewrites the caller's record in place"))
        << Log.Lines.back();
    ASSERT_EQ(chmod(users.c_str(), 0644), 0);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);

    doubles::FailingFileView failing(*Files);
    failing.FailCall(doubles::FailingFileView::Operation::RewriteRecord, 1,
                     {platform::FileResult::Stage::Open, platform::DosError::AccessDenied});
    platform::Host.Files = &failing;
    EXPECT_EQ(LockOut(), 1);
    EXPECT_TRUE(Log.Mentions(" - " + users + " cannot be written by this user (access denied)"))
        << Log.Lines.back();
    EXPECT_EQ(CallerText(), "") << "the caller is neither shown the lockout";
    EXPECT_FALSE(Link.DtrDropped) << "nor hung up";
}

TEST_F(LockOutTest, AFailedWriteEndsWithItsError) {
    doubles::FailingFileView failing(*Files);
    failing.FailCall(doubles::FailingFileView::Operation::RewriteRecord, 1,
                     {platform::FileResult::Stage::Transfer, platform::DosError::DiskWrite});
    platform::Host.Files = &failing;
    EXPECT_EQ(LockOut(), 101);
    EXPECT_EQ(CallerText(), "");
    EXPECT_FALSE(Link.DtrDropped);
    EXPECT_TRUE(Log.Mentions("I/O error 101"));
}

// Another program holding the caller's record: the lockout waits for it as every wait of the door
// waits, never inside the lock itself, and gives up unwritten after ten seconds. The holder's lock
// is one of its open file, so that the door closing its own descriptor in this process cannot
// drop it, as it would a classic lock.
class HeldRecordTest : public LockOutTest {
protected:
    void SetUp() override {
        LockOutTest::SetUp();
        Holder = open(Bbs.PathOf("users/USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(Holder, 0);
        ASSERT_EQ(support::LockRecord(Holder, F_OFD_SETLK, F_WRLCK, 2, UserRecordSize), 0);
    }
    void TearDown() override {
        close(Holder);
        LockOutTest::TearDown();
    }
    int Holder = -1;
};

TEST_F(HeldRecordTest, TenSecondsEndTheLockoutUnwrittenWithTheLineDroppedAndExitCodeOne) {
    EXPECT_EQ(LockOut(), 1);
    EXPECT_GE(Clock.Now(), std::chrono::seconds(10));
    EXPECT_LT(Clock.Now(), std::chrono::milliseconds(10250));
    EXPECT_LE(Clock.Sleeps, 101) << "the lock is tried at a modest pace";
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);
    EXPECT_TRUE(Log.Mentions("lockout: USERS\\USERS.BBS record 2 is held by another process"))
        << Log.Lines.back();
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_EQ(CallerText(), "") << "the caller is not told of a lockout that did not happen";
}

// Another user's record held by another door keeps nobody waiting: the caller's own is written.
TEST_F(HeldRecordTest, AnotherUsersHeldRecordIsPassedOver) {
    Caller("Joe Caller", 1); // Ann's record number, and Ann's record is free
    ASSERT_EQ(support::LockRecord(Holder, F_OFD_SETLK, F_UNLCK, 2, UserRecordSize), 0);
    ASSERT_EQ(support::LockRecord(Holder, F_OFD_SETLK, F_WRLCK, 1, UserRecordSize), 0);
    EXPECT_EQ(LockOut(), 5);
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), WithCallerAt(2));
    EXPECT_EQ(Clock.Sleeps, 0);
}

TEST_F(HeldRecordTest, ACarrierLostWhileWaitingEndsTheRunWithSix) {
    Link.DropCarrierAtPoll = 3;
    EXPECT_EQ(LockOut(), 6);
    EXPECT_LT(Clock.Now(), std::chrono::milliseconds(250));
    EXPECT_EQ(Bbs.Read("users/USERS.BBS"), Before);
}

// Which lockout screen the ANSI caller gets, by what the text-files directory holds, and what
// the log says when it is not a screen for this caller.
struct ScreenCase {
    std::string Name;
    std::vector<std::string> Files; // in txt/
    bool Screen;                    // the LOCKOUT screen rather than the one-line message
    std::string Logged;             // the log's line on the screen, after "lockout: "
};

class LockOutScreens : public LockOutTest, public testing::WithParamInterface<ScreenCase> {};

const std::string NoLockoutScreen = "no LOCKOUT.A?? in @TXT@ (CONFIG.RA's text files path): the "
                                    "caller is sent only \"YOU ARE LOCKED OUT OF THIS BBS!\"";

INSTANTIATE_TEST_SUITE_P(
    TextFiles, LockOutScreens,
    testing::Values(ScreenCase{"Ascii", {"LOCKOUT.ASC"}, true, ""},
                    ScreenCase{"AnsiInLowerCase", {"lockout.ans"}, true, ""},
                    // An ANSI caller is never sent the AVATAR variant: no screen at all.
                    ScreenCase{"Avatar",
                               {"LOCKOUT.AVT"},
                               true,
                               "the LOCKOUT screen in @TXT@ has no variant for this caller's "
                               "terminal (LOCKOUT.ANS, LOCKOUT.ASC tried): the caller is sent "
                               "nothing of the lockout"},
                    ScreenCase{
                        "AllVariants", {"LOCKOUT.ASC", "LOCKOUT.ANS", "LOCKOUT.RIP"}, true, ""},
                    // LOCKOUT.A?? does not match a RIP screen alone.
                    ScreenCase{"RipAlone", {"LOCKOUT.RIP"}, false, NoLockoutScreen},
                    ScreenCase{"OtherScreens", {"LOCKOUTX.ANS", "LOCKOUT"}, false, NoLockoutScreen},
                    ScreenCase{"None", {}, false, NoLockoutScreen}),
    [](const auto& p) { return p.param.Name; });

TEST_P(LockOutScreens, ComeFromTheHostsTextFilesPath) {
    for (const auto& name : GetParam().Files) {
        Bbs.WriteText("txt/" + name, "LOCKED\r\n");
    }
    EXPECT_EQ(LockOut(), 5);
    const bool message = CallerText().find("YOU ARE LOCKED OUT") != std::string::npos;
    EXPECT_EQ(message, !GetParam().Screen);
    EXPECT_EQ(CallerText().back(), '\a');
    EXPECT_TRUE(Link.DtrDropped);
    std::string logged = GetParam().Logged;
    if (const auto at = logged.find("@TXT@"); at != std::string::npos) {
        logged.replace(at, 5, Bbs.PathOf("txt"));
    }
    const auto screenLines = std::count_if(Log.Lines.begin(), Log.Lines.end(), [](const auto& l) {
        return l.rfind("lockout: no LOCKOUT", 0) == 0 || l.rfind("lockout: the LOCKOUT", 0) == 0;
    });
    EXPECT_EQ(screenLines, logged.empty() ? 0 : 1);
    if (!logged.empty()) {
        EXPECT_TRUE(Log.Mentions("lockout: " + logged)) << logged;
    }
}

TEST_F(LockOutTest, TextFilesAreNamedByTheHostsPathAndTheStemJoinedDirectly) {
    EXPECT_EQ(door::TextFilePath("LOCKOUT"), "TXT\\LOCKOUT");
    Paths("C:\\RA\\TXT", "");
    EXPECT_EQ(door::TextFilePath("LOCKOUT"), "C:\\RA\\TXTLOCKOUT") << "no separator added";
}

TEST_F(LockOutTest, BeepCallerRingsForTheCallerOrElseForTheSysop) {
    door::BeepCaller();
    EXPECT_EQ(CallerText(), "\a");
    EXPECT_TRUE(console::Screen.Tones.empty());
    EXPECT_EQ(Session.LocalSuppressed, 0);

    Session.RemoteActive = 0;
    Session.LocalSuppressed = 1;
    door::BeepCaller();
    EXPECT_EQ(console::Screen.Tones.size(), 2U) << "a tone and its silence";
    EXPECT_EQ(Session.LocalSuppressed, 1);
}

// Two nodes lock out two callers of one USERS.BBS at the same moment, while a third program
// holds the second caller's record: each waits only for its own record, and both land.
TEST_F(LockOutTest, TwoDoorsLockOutTwoCallersAtOnce) {
    Bbs.WriteRecords("users/USERS.BBS", {{{"fill", "pattern"}, {"name", "Sysop"}},
                                         {{"fill", "1"}, {"name", "Ann"}},
                                         {{"fill", "2"}, {"name", "Bob"}},
                                         {{"fill", "3"}, {"name", "Cy"}}});
    Before = Bbs.Read("users/USERS.BBS");

    // Bob's record is held by another program.
    const int holder = open(Bbs.PathOf("users/USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(support::LockRecord(holder, F_SETLK, F_WRLCK, 2, UserRecordSize), 0);

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto door = [&](const std::string& name, std::int16_t recordNo) {
        const pid_t pid = fork();
        if (pid == 0) {
            char start = 0;
            close(go[1]);
            if (read(go[0], &start, 1) != 1) {
                _exit(100);
            }
            Caller(name, recordNo);
            Session.RemoteActive = 0;
            posix::PosixClock clock; // the wait for Bob's record takes real time
            platform::Host.Time = &clock;
            try {
                door::LockOutCaller();
            } catch (const platform::ProgramExit& exit) {
                _exit(exit.Code);
            }
            _exit(101);
        }
        return pid;
    };
    const pid_t bob = door("Bob", 2);
    const pid_t cy = door("Cy", -1);
    ASSERT_GT(bob, 0);
    ASSERT_GT(cy, 0);
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);

    int status = 0;
    ASSERT_EQ(waitpid(cy, &status, 0), cy);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    Bytes after = Bbs.Read("users/USERS.BBS");
    EXPECT_EQ(after[3 * UserRecordSize + SecurityOffset], 0) << "Cy's record while Bob's is held";
    EXPECT_TRUE(std::equal(after.begin() + 2 * UserRecordSize, after.begin() + 3 * UserRecordSize,
                           Before.begin() + 2 * UserRecordSize))
        << "Bob's record waits for its lock";
    EXPECT_EQ(waitpid(bob, &status, WNOHANG), 0) << "Bob's door waits";

    ASSERT_EQ(support::LockRecord(holder, F_SETLK, F_UNLCK, 2, UserRecordSize), 0);
    ASSERT_EQ(waitpid(bob, &status, 0), bob);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    close(holder);

    after = Bbs.Read("users/USERS.BBS");
    Bytes expected = Before;
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}}) {
        const std::string name = index == 2 ? "Bob" : "Cy";
        Caller(name, 0);
        Set(Session.User, Security, 0);
        std::copy(Session.User.begin(), Session.User.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(index * UserRecordSize));
    }
    EXPECT_EQ(after, expected);
}

} // namespace
