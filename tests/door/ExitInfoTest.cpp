/*
 * Checks the round trip of the host's caller record: a test puts an EXITINFO.BBS image on disk,
 * ReadExitInfo loads it into the global Session, and WriteExitInfo puts Session.ExitRecord back.
 * Session and the outcome of the read carry over between the two calls, so a test that expects a
 * write-back has to read an existing file first. Failures come from real directory entries and
 * file modes, or from a failing double put into platform::Host.Files. They are observed through
 * the code of a thrown ProgramExit, the console rows, the log and the bytes left on disk.
 */
#include "door/ExitInfo.h"

#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace {

using namespace door;
using base::Get;

// Turns a fatal end into a value, so that a test can check the exit code and then go on to look at
// the screen, the log and the file.
class ExitInfoTest : public support::DoorTest {
protected:
    // Returns -1 when the action comes back normally, which keeps that case apart from the codes
    // 1, 100 and 101 expected below. An exception of another type passes through and fails the
    // test.
    int ExitCodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const platform::ProgramExit& e) {
            return e.Code;
        }
        return -1;
    }
};

// TextOnly is derived, not stored: it is 1 just when both other kinds are zero. Ansi "0" with
// avatar "2" gives Avatar 2 and TextOnly 0, so the avatar byte is not reduced to 0 or 1.
TEST_F(ExitInfoTest, TerminalKindFollowsTheAnsiBitAndTheAvatarByte) {
    struct Case {
        std::string Ansi, Avatar;
        std::uint8_t ExpectAnsi, ExpectAvatar, ExpectTextOnly;
    };
    const Case cases[] = {
        {"1", "0", 1, 0, 0},
        {"0", "1", 0, 1, 0},
        {"0", "0", 0, 0, 1},
        {"0", "2", 0, 2, 0}, // any non-zero byte counts as true, kept as it is
    };
    for (const auto& c : cases) {
        Bbs.Write("EXITINFO.BBS", {{"name", "Ann"},
                                   {"ansi", c.Ansi},
                                   {"avatar", c.Avatar},
                                   {"baud", "2400"},
                                   {"minutes", "33"},
                                   {"screenlength", "50"},
                                   {"rip", "1"},
                                   {"iemsi", "1"},
                                   {"errorfree", "1"}});
        // The fields below the first three are the same in each row. Without this reset, a Baud of
        // 2400 left by the previous pass would satisfy the check even if the read had skipped the
        // field.
        Session = DoorSession{};
        ReadExitInfo("");
        EXPECT_EQ(Session.Ansi, c.ExpectAnsi);
        EXPECT_EQ(Session.Avatar, c.ExpectAvatar);
        EXPECT_EQ(Session.TextOnly, c.ExpectTextOnly);
        EXPECT_EQ(Session.Baud, 2400);
        EXPECT_EQ(Session.TimeLeft, 33);
        EXPECT_EQ(Session.ScreenLength, 50);
        EXPECT_EQ(Session.Rip, 1);
        EXPECT_EQ(Session.Iemsi, 1);
        EXPECT_EQ(Session.ErrorFree, 1);
        EXPECT_EQ(Get(Session.User, UserField::Name), "Ann");
    }
}

// Laid out by hand at the host's byte offsets, not through the field descriptors under test,
// over a pattern that gives every neighbouring byte another value.
TEST_F(ExitInfoTest, FieldsAreReadFromTheirByteOffsets) {
    // The length is a plain number to keep the layout independent of the code under test. A file
    // shorter than ExitInfoSize ends the run, so the read succeeds only if 2363 bytes cover the
    // record.
    std::vector<std::uint8_t> image(2363);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The cast wraps at 256. Neighbouring bytes differ by 7 and the pattern repeats only after
        // 256 bytes, so a field read one byte off gets a wrong value.
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Overwrites bytes in place and never grows the image, so the offset plus the number of bytes
    // must stay within it.
    auto put = [&image](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Words are stored low byte first: 0x80, 0x25 is 0x2580, which is 9600.
    put(0, {0x80, 0x25});                        // CallerBaud 9600
    // Offsets written as 241 + n lie in the user record, which starts at 241. A string is a length
    // byte followed by its characters; the pattern goes on right after "Ann", so a reader that
    // ignored the length would pick up stray bytes.
    put(241 + 0, {3, 'A', 'n', 'n'});            // Name
    put(241 + 36, {4, 'O', 's', 'l', 'o'});      // Location
    put(241 + 266, {2, 'Z', 'z'});               // Handle
    // 0x0A is 0x08 plus 0x02. The session's Ansi is expected to be 1, not 8, so the tested bit is
    // reduced to 0 or 1, unlike the avatar byte.
    put(241 + 434, {0x0A});                      // Attribute: ANSI, clear before screens
    put(241 + 450, {0x34, 0x12});                // Security
    put(241 + 482, {43, 0});                     // ScreenLength
    // 0x014D is 256 + 77 = 333, a value that needs both bytes and so shows a read of the low byte
    // alone.
    put(1293, {0x4D, 0x01});                     // MinutesLeft 333
    // Entries are 9 bytes apart and numbered from 1, so entry n starts at 1320 + (n - 1) * 9.
    // Entry 50 starts at 1761 and ends at 1769, right before the depth byte at 1770.
    put(1320, {4, 'M', 'A', 'I', 'N'});          // MenuStack entry 1
    put(1320 + 9, {3, 'O', 'L', 'D'});           // entry 2
    put(1320 + 49 * 9, {4, 'L', 'A', 'S', 'T'}); // entry 50
    put(1770, {3});                              // MenuStackDepth
    // The four flag bytes get four different values, so two fields read from each other's place
    // cannot pass.
    put(1971, {0x11});                           // ErrorCorrected
    put(1973, {0x22});                           // IemsiSession
    put(2275, {0x33});                           // AvatarCapable
    put(2276, {0x44});                           // RipCapable
    Bbs.WriteBytes("EXITINFO.BBS", image);

    ReadExitInfo("");
    EXPECT_EQ(Session.Baud, 9600);
    EXPECT_EQ(Session.ScreenLength, 43);
    EXPECT_EQ(Session.TimeLeft, 333);
    EXPECT_EQ(Session.ErrorFree, 0x11);
    EXPECT_EQ(Session.Iemsi, 0x22);
    EXPECT_EQ(Session.Avatar, 0x33);
    EXPECT_EQ(Session.Rip, 0x44);
    EXPECT_EQ(Session.Ansi, 1);
    EXPECT_EQ(Session.TextOnly, 0);
    // Compares the whole user record, so the bytes between the named fields must arrive unchanged
    // as well.
    EXPECT_TRUE(std::equal(Session.User.begin(), Session.User.end(), image.begin() + 241));
    EXPECT_EQ(Get(Session.User, UserField::Name), "Ann");
    EXPECT_EQ(Get(Session.User, UserField::Location), "Oslo");
    EXPECT_EQ(Get(Session.User, UserField::Handle), "Zz");
    EXPECT_EQ(Get(Session.User, UserField::Attribute), 0x0A);
    EXPECT_EQ(Get(Session.User, UserField::Security), 0x1234);
    EXPECT_EQ(Get(Session.ExitRecord, ExitField::MenuStackEntry(1)), "MAIN");
    EXPECT_EQ(Get(Session.ExitRecord, ExitField::MenuStackEntry(2)), "OLD");
    EXPECT_EQ(Get(Session.ExitRecord, ExitField::MenuStackEntry(50)), "LAST");
    EXPECT_EQ(Get(Session.ExitRecord, ExitField::MenuStackDepth), 3);
}

// The file is in lower case, which the lookup must accept. Its name and location avoid "Sysop" and
// "This BBS", either of which would stop the write-back and leave the comparison proving nothing.
TEST_F(ExitInfoTest, ReadThenWrittenBackUnchangedIsByteIdentical) {
    Bbs.Write("exitinfo.bbs", {{"fill", "pattern"}, {"name", "Joe"}, {"location", "Here"}});
    const auto before = Bbs.Read("exitinfo.bbs");
    chmod(Bbs.PathOf("exitinfo.bbs").c_str(), 0640);
    ReadExitInfo("");
    WriteExitInfo("");
    // The existing file is replaced under its own name and keeps its permissions.
    std::vector<std::string> names;
    // Comparing the full listing with a single name catches both an upper-case twin and a leftover
    // temporary file.
    for (const auto& e : std::filesystem::directory_iterator(Bbs.Dir())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"exitinfo.bbs"});
    EXPECT_EQ(Bbs.Read("exitinfo.bbs"), before);
    struct stat st {};
    ASSERT_EQ(stat(Bbs.PathOf("exitinfo.bbs").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640U);
}

// A missing file is not fatal: the door warns on the screen, in the log and with two tones, then
// goes on with a built-in caller.
TEST_F(ExitInfoTest, MissingFileGivesTheDefaultsAndNoWriteBack) {
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    ReadExitInfo("");
    EXPECT_TRUE(log.Mentions("! EXITINFO.BBS NOT FOUND - no EXITINFO.BBS in " + Bbs.Dir() +
                             " (the current directory)"));
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 24), "! EXITINFO.BBS NOT FOUND");
    // Attribute 0C is light red on black. The next check expects 7, light grey on black, so the
    // warning must put the colour back.
    EXPECT_EQ(console::RowAttributes(console::Screen.Image, 1).substr(0, 2), "0C");
    EXPECT_EQ(console::TextAttribute(), 7);
    ASSERT_EQ(console::Screen.Tones.size(), 2U);
    EXPECT_EQ(console::Screen.Tones[0].Hz, 1000);
    // The second tone starts 300 ms after the first.
    EXPECT_EQ(console::Screen.Tones[1].At - console::Screen.Tones[0].At,
              std::chrono::milliseconds(20 * 15));
    EXPECT_EQ(Get(Session.User, UserField::Name), "Sysop");
    EXPECT_EQ(Get(Session.User, UserField::Location), "This BBS");
    EXPECT_EQ(Get(Session.User, UserField::Security), 100);
    // The default user record keeps a length of 0 while the session works with 24, so the two are
    // not expected to agree here.
    EXPECT_EQ(Get(Session.User, UserField::ScreenLength), 0);
    EXPECT_EQ(Session.TimeLeft, 60);
    EXPECT_EQ(Session.ScreenLength, 24);
    EXPECT_EQ(Session.Ansi, 1);
    EXPECT_EQ(Session.TextOnly, 0);
    EXPECT_EQ(Session.Avatar, 0);
    WriteExitInfo("");
    EXPECT_FALSE(Bbs.Exists("EXITINFO.BBS"));
}

// Either value alone is enough to stop the write-back: the first caller matches by name only, the
// second by location only.
TEST_F(ExitInfoTest, SysopOrThisBbsIsNeverWrittenBack) {
    const tools::FieldList callers[] = {
        {{"name", "Sysop"}, {"location", "Elsewhere"}},
        {{"name", "Joe"}, {"location", "This BBS"}},
    };
    for (const auto& fields : callers) {
        Bbs.Write("EXITINFO.BBS", fields);
        const auto before = Bbs.Read("EXITINFO.BBS");
        ReadExitInfo("");
        // Changes the record in memory so that a write would show; an unchanged record would leave
        // the same bytes whether it was written or not.
        Session.ExitRecord[5] = 0xEE;
        WriteExitInfo("");
        EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), before);
    }
    // Exact comparison: other case is a real caller.
    Bbs.Write("EXITINFO.BBS", {{"name", "SYSOP"}, {"location", "this bbs"}});
    ReadExitInfo("");
    // The same change as above, this time expected on disk, which proves that the loop's check can
    // tell a write from none.
    Session.ExitRecord[5] = 0xEE;
    WriteExitInfo("");
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS")[5], 0xEE);
}

// A host that keeps data of its own after the record: the write-back replaces the record and
// hands every byte past it back unchanged, in the same atomic replace (its own name, its
// permissions, nothing left beside it), directly and through a link.
TEST_F(ExitInfoTest, BytesPastTheRecordAreTheHostsAndComeBackUnchanged) {
    std::vector<std::uint8_t> tail(700);
    for (std::size_t i = 0; i < tail.size(); ++i) {
        tail[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "through a link" : "the file itself");
        // The second pass needs the name free, because symlink fails on an existing entry.
        // Removing something that is not there is no error, so the first pass gets through too.
        std::filesystem::remove_all(Bbs.PathOf("host"));
        std::filesystem::remove(Bbs.PathOf("EXITINFO.BBS"));
        Bbs.MakeDir("host");
        const std::string file = linked ? "host/EXITINFO.BBS" : "EXITINFO.BBS";
        Bbs.Write(file, {{"fill", "pattern"}, {"name", "Joe"}, {"location", "Here"}});
        std::vector<std::uint8_t> image = Bbs.Read(file);
        // The tail has to begin exactly where the record ends, so a different size stops the test
        // here.
        ASSERT_EQ(image.size(), ExitInfoSize);
        image.insert(image.end(), tail.begin(), tail.end());
        Bbs.WriteBytes(file, image);
        ASSERT_EQ(chmod(Bbs.PathOf(file).c_str(), 0640), 0);
        if (linked) {
            // The target is relative and is resolved from the folder that holds the link, not from
            // the working directory.
            ASSERT_EQ(symlink("host/EXITINFO.BBS", Bbs.PathOf("EXITINFO.BBS").c_str()), 0);
        }
        ReadExitInfo("");
        // XOR with a non-zero value is certain to change the byte, so a write-back that did
        // nothing would fail the comparison below.
        Session.ExitRecord[1293] ^= 0x55; // the minutes left, say
        WriteExitInfo("");
        std::vector<std::uint8_t> expected(Session.ExitRecord.begin(), Session.ExitRecord.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Bbs.Read(file), expected);
        struct stat st {};
        ASSERT_EQ(stat(Bbs.PathOf(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640U);
        // Looks in the folder of the real file, which for the linked pass is the host folder and
        // not the one holding the link.
        const auto dir = std::filesystem::path(Bbs.PathOf(file)).parent_path();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator{}),
                  linked ? 1 : 2) // the file (and the host folder beside it)
            << "no temporary left";
    }
}

// The host's bytes are read again at the write-back: a read that fails there replaces nothing,
// and says so (an open refused is the write-back's fatal error, a read cut short its I/O error).
TEST_F(ExitInfoTest, AFailedReadOfTheHostsBytesReplacesNothing) {
    Bbs.Write("EXITINFO.BBS", {{"name", "Joe"}, {"location", "Here"}});
    std::vector<std::uint8_t> image = Bbs.Read("EXITINFO.BBS");
    image.resize(ExitInfoSize + 10, 0xAB);
    Bbs.WriteBytes("EXITINFO.BBS", image);
    // A Transfer failure ends the run with the error's own number, 100 for DiskRead. An Open
    // failure ends it with 1, whatever the DOS error was.
    const std::pair<platform::FileResult, int> failures[] = {
        {{platform::FileResult::Stage::Transfer, platform::DosError::DiskRead}, 100},
        {{platform::FileResult::Stage::Open, platform::DosError::AccessDenied}, 1}};
    for (const auto& [failure, code] : failures) {
        SCOPED_TRACE(code);
        // The previous pass left this pointing at a double that no longer exists, and the read
        // must work in both passes.
        platform::Host.Files = Files.get();
        ReadExitInfo("");
        Session.ExitRecord[7] ^= 0xFF;
        doubles::FailingFileView failing(*Files);
        // The double is installed after ReadExitInfo, so call 1 is the first ReadAll of the
        // write-back.
        failing.FailCall(doubles::FailingFileView::Operation::ReadAll, 1, failure);
        platform::Host.Files = &failing;
        EXPECT_EQ(ExitCodeOf([] { WriteExitInfo(""); }), code);
        EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), image);
    }
}

TEST_F(ExitInfoTest, AShortFileEndsTheRunWithCode100) {
    // One byte short is the tightest case; a file of exactly ExitInfoSize bytes is accepted
    // elsewhere in these tests.
    std::vector<std::uint8_t> image(ExitInfoSize - 1, 0);
    Bbs.WriteBytes("EXITINFO.BBS", image);
    EXPECT_EQ(ExitCodeOf([] { ReadExitInfo(""); }), 100);
}

TEST_F(ExitInfoTest, AFailedWriteLeavesTheOldFileWholeAndExitsWithTheErrorNumber) {
    Bbs.Write("EXITINFO.BBS", {{"fill", "pattern"}, {"name", "Joe"}, {"location", "Here"}});
    const auto before = Bbs.Read("EXITINFO.BBS");
    ReadExitInfo("");
    Session.ExitRecord[7] ^= 0xFF;
    doubles::FailingFileView failing(*Files);
    // Fails the replacement itself in its Transfer stage, so the exit code is the number of
    // DiskWrite, 101.
    failing.FailCall(doubles::FailingFileView::Operation::ReplaceFile, 1,
                     {platform::FileResult::Stage::Transfer, platform::DosError::DiskWrite});
    platform::Host.Files = &failing;
    EXPECT_EQ(ExitCodeOf([] { WriteExitInfo(""); }), 101);
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), before);
}

TEST_F(ExitInfoTest, AFileThatCannotBeCreatedIsAFatalError) {
    Bbs.Write("EXITINFO.BBS", {{"name", "Joe"}, {"location", "Here"}});
    ReadExitInfo("");
    doubles::FailingFileView failing(*Files);
    // The same call as in the previous test, but failing at the Open stage: the code is now 1 and
    // the screen names the operation.
    failing.FailCall(doubles::FailingFileView::Operation::ReplaceFile, 1,
                     {platform::FileResult::Stage::Open, platform::DosError::AccessDenied});
    platform::Host.Files = &failing;
    EXPECT_EQ(ExitCodeOf([] { WriteExitInfo(""); }), 1);
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 25),
              "! ERROR WRITING EXITINFO!");
    EXPECT_EQ(console::RowText(console::Screen.Image, 2).substr(0, 12), "Errorlevel 1");
}

TEST_F(ExitInfoTest, AReadOnlyFileIsNotReplaced) {
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    Bbs.Write("EXITINFO.BBS", {{"name", "Joe"}, {"location", "Here"}});
    const auto before = Bbs.Read("EXITINFO.BBS");
    // The file stays readable, so the read succeeds. On POSIX a rename over a read-only file needs
    // write permission on the folder only, so the refusal has to come from the file's own mode.
    chmod(Bbs.PathOf("EXITINFO.BBS").c_str(), 0444);
    ReadExitInfo("");
    Session.ExitRecord[7] ^= 0xFF;
    EXPECT_EQ(ExitCodeOf([] { WriteExitInfo(""); }), 1);
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 25),
              "! ERROR WRITING EXITINFO!");
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), before);
    // The log names the file and what the door needs of it.
    EXPECT_TRUE(log.Mentions("fatal error 1: ! ERROR WRITING EXITINFO! - " +
                             Bbs.PathOf("EXITINFO.BBS") + " could not be replaced (DOS error 5)"))
        << log.Lines.back();
}

// A node folder that holds both spellings, each with another caller: the door reads one (the
// exact match of its lookup) and must hand that very file back, leaving the other alone.
TEST_F(ExitInfoTest, TheWriteBackReplacesTheFileThatWasReadAndNoOther) {
    Bbs.Write("exitinfo.bbs", {{"name", "Bob Lower"}, {"location", "Here"}});
    Bbs.Write("EXITINFO.BBS", {{"name", "Ann Upper"}, {"location", "There"}});
    const auto upperBefore = Bbs.Read("EXITINFO.BBS");
    ReadExitInfo("");
    // The rest of the test rests on the lower-case file being the one read, so another choice ends
    // it here.
    ASSERT_EQ(Get(Session.User, UserField::Name), "Bob Lower");
    Session.ExitRecord[5] ^= 0xFF;
    WriteExitInfo("");
    const auto lower = Bbs.Read("exitinfo.bbs");
    EXPECT_EQ(std::vector<std::uint8_t>(Session.ExitRecord.begin(), Session.ExitRecord.end()),
              lower);
    EXPECT_EQ(Bbs.Read("EXITINFO.BBS"), upperBefore);
}

// The file read was a link into a shared folder: its target gets the caller back, the link stays.
TEST_F(ExitInfoTest, ALinkedFileIsWrittenBackThroughTheLink) {
    Bbs.MakeDir("shared");
    Bbs.Write("shared/EXITINFO.BBS", {{"name", "Joe"}, {"location", "Here"}});
    ASSERT_EQ(symlink("shared/EXITINFO.BBS", Bbs.PathOf("EXITINFO.BBS").c_str()), 0);
    ReadExitInfo("");
    Session.ExitRecord[5] ^= 0xFF;
    WriteExitInfo("");
    // A rename onto the link's own name would turn the link into a regular file, so the write-back
    // has to follow it to the target first.
    EXPECT_TRUE(std::filesystem::is_symlink(Bbs.PathOf("EXITINFO.BBS")));
    EXPECT_EQ(Bbs.Read("shared/EXITINFO.BBS"),
              std::vector<std::uint8_t>(Session.ExitRecord.begin(), Session.ExitRecord.end()));
}

// A caller's details set by hand after a run that found no file: still nothing is written.
TEST_F(ExitInfoTest, ARunThatReadNoFileWritesNone) {
    ReadExitInfo("");
    // With these two values the caller no longer counts as "Sysop" or "This BBS", so what stops
    // the write must be that no file was read.
    base::Set(Session.User, UserField::Name, "Joe");
    base::Set(Session.User, UserField::Location, "Here");
    WriteExitInfo("");
    // Both spellings are checked, since on a case-sensitive file system they are two different
    // files.
    EXPECT_FALSE(Bbs.Exists("EXITINFO.BBS"));
    EXPECT_FALSE(Bbs.Exists("exitinfo.bbs"));
}

// A FIFO or a folder in its place is a file that cannot be opened, not one to wait for.
TEST_F(ExitInfoTest, AnEntryThatIsNotAFileCannotBeAllocated) {
    struct Case {
        const char* Name;
        // Creates the entry at the full path it is given. A failed ASSERT inside returns from the
        // lambda only, and the test goes on.
        std::function<void(const std::string&)> Make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Bbs.PathOf("EXITINFO.BBS"));
        c.Make(Bbs.PathOf("EXITINFO.BBS"));
        // Both cases expect their message in row 1, so each starts with a console set up afresh.
        console::InitConsole();
        // A plain blocking open of a FIFO for reading waits until a writer appears, so a door that
        // opened it that way would hang here instead of ending with code 1.
        EXPECT_EQ(ExitCodeOf([] { ReadExitInfo(""); }), 1);
        EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 31),
                  "! ERROR ALLOCATING EXITINFO.BBS");
    }
}

} // namespace
