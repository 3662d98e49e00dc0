// The log line of each checked file operation that fails: what failed, on which host file, and
// how far it came.
#include "app/Settings.h"
#include "door/ExitInfo.h"
#include "door/FileDisplay.h"
#include "door/HotKeys.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using door::Session;
using Operation = doubles::FailingFileView::Operation;
namespace DosError = platform::DosError;
using platform::FileResult;

// Bigger than one piece of a streamed read, so that the count covers the pieces before.
const std::string LongText = std::string(5000, 'x');

// One failing operation: Prepare runs on the working file view, then Act runs with the Nth call of
// Fails failing as Failure says.
struct IoErrorCase {
    const char* Name;
    std::function<void(support::TempBbs&)> Prepare;
    std::function<void()> Act;
    Operation Fails;
    // Counts from 1, and only calls made during Act, as the failing view is put in after Prepare.
    int Nth;
    // The third number is how many bytes the failing call itself moved; the write-back's 512
    // appears in the log as "512 of 2363 bytes".
    FileResult Failure;
    std::string Line; // "DIR/" stands for the node directory
};

void PrintTo(const IoErrorCase& c, std::ostream* os) {
    *os << c.Name;
}

// WithParamInterface adds the parameter to a fixture that is already a gtest Test; TestWithParam
// would bring in a second Test base.
class IoErrorLog : public support::DoorTest, public ::testing::WithParamInterface<IoErrorCase> {};

void ShowBull() {
    std::uint8_t last = 0;
    door::ShowFile("BULL", {}, {}, last);
}

// The file is 5030 bytes long: 29 of MinimalControlFile, the semicolon and the 5000 of LongText.
// It is written after StandardNode so that this version is the one that stands.
void LoadWithLongControlFile(support::TempBbs& bbs) {
    bbs.StandardNode();
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) + ";" + LongText);
}

// The count in a read's log line is what the earlier pieces brought. The control file's first
// piece brings 4096 of 5030 bytes before the second fails. The screen's first piece already brings
// all 5000, so its failing second read still logs "5000 of 5000".
INSTANTIATE_TEST_SUITE_P(
    CheckedOperations, IoErrorLog,
    ::testing::Values(
        IoErrorCase{"ExitInfoWriteBack",
                    [](support::TempBbs& bbs) {
                        // Read in first, so that the session holds a caller for WriteExitInfo to
                        // write back.
                        bbs.Write("EXITINFO.BBS", {{"name", "Joe"}, {"location", "Here"}});
                        door::ReadExitInfo("");
                    },
                    [] { door::WriteExitInfo(""); }, Operation::ReplaceFile, 1,
                    FileResult{FileResult::Stage::Transfer, DosError::DiskWrite, 512},
                    "I/O error 101 writing DIR/EXITINFO.BBS: 512 of 2363 bytes"},
        IoErrorCase{"LockoutRecord",
                    [](support::TempBbs& bbs) {
                        bbs.WriteRecords("users.bbs", {{{"name", "Joe Caller"}}});
                        // The same name as the file's one record, so that the lockout has a record
                        // to rewrite.
                        base::Set(Session.User, door::UserField::Name, "Joe Caller");
                    },
                    [] { door::LockOutCaller(); }, Operation::RewriteRecord, 1,
                    FileResult{FileResult::Stage::Transfer, DosError::DiskWrite, 0},
                    "I/O error 101 writing DIR/users.bbs: 0 of 1016 bytes"},
        IoErrorCase{"ScreenRead",
                    [](support::TempBbs& bbs) { bbs.WriteText("bull.asc", LongText); }, ShowBull,
                    Operation::ReadPiece, 2,
                    FileResult{FileResult::Stage::Transfer, DosError::DiskRead, 0},
                    "I/O error 100 reading DIR/bull.asc: 5000 of 5000 bytes"},
        IoErrorCase{"ScreenClose",
                    [](support::TempBbs& bbs) { bbs.WriteText("bull.asc", LongText); }, ShowBull,
                    Operation::CloseForReading, 1,
                    FileResult{FileResult::Stage::Transfer, DosError::DiskRead, 0},
                    "I/O error 100 closing DIR/bull.asc: 5000 of 5000 bytes"},
        IoErrorCase{"ControlFileRead", LoadWithLongControlFile, [] { app::LoadSettings(); },
                    Operation::ReadPiece, 2,
                    FileResult{FileResult::Stage::Transfer, DosError::DiskRead, 0},
                    "I/O error 100 reading DIR/TREVLN!.CTL: 4096 of 5030 bytes"},
        IoErrorCase{"ControlFileClose", LoadWithLongControlFile, [] { app::LoadSettings(); },
                    Operation::CloseForReading, 1,
                    FileResult{FileResult::Stage::Transfer, DosError::FileNotOpen, 0},
                    "I/O error 103 closing DIR/TREVLN!.CTL: 5030 of 5030 bytes"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_P(IoErrorLog, NamesTheOperationTheHostPathAndTheCount) {
    const IoErrorCase& c = GetParam();
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    c.Prepare(Bbs);
    doubles::FailingFileView failing(*Files);
    failing.FailCall(c.Fails, c.Nth, c.Failure);
    platform::Host.Files = &failing;
    // Stays -1 if Act returns without a ProgramExit, which matches none of the DOS errors in the
    // cases.
    int code = -1;
    try {
        c.Act();
    } catch (const platform::ProgramExit& exit) {
        code = exit.Code;
    }
    // The door ends with the DOS error number itself, such as 101 for DiskWrite, the number that
    // also stands in the log line.
    EXPECT_EQ(code, c.Failure.Error);
    std::string expected = c.Line;
    // The temporary directory is known only at run time. Line must hold "DIR/", or find gives npos
    // and replace throws.
    expected.replace(expected.find("DIR/"), 4, Bbs.Dir() + "/");
    EXPECT_TRUE(log.Mentions(expected)) << testing::PrintToString(log.Lines);
    // The failing view is a local, so Host.Files must point to the fixture's own view again before
    // the test ends.
    platform::Host.Files = Files.get();
}

} // namespace
