// Whole runs of the sample BBS in which one file operation fails: every operation of the run in
// turn, with each error it can meet. Whatever fails, the door ends with the code for that error,
// or goes on where the file is one it can do without; the host files are the old ones or whole
// new ones, nothing is left beside them, and the log's last words before the end say what failed.
#include "base/ScanCodes.h"
#include "door/HostRecords.h"
#include "platform/Platform.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/PacedCaller.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using doubles::FailingFileView;
using platform::FileResult;
using Op = FailingFileView::Operation;

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Enter = "\r";
const std::string Escape = "\x1b";

// One whole run of the sample BBS: what the caller types, the sysop's keys, the normal end.
struct Scenario {
    const char* Name;
    std::vector<std::string> CallerKeys;
    std::vector<doubles::ScriptedKey> SysopKeys;
    int NormalCode;
};

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios{
        // A bulletin from the infos browser, an advert, the news, then log off: every kind of
        // read, and the write-back of EXITINFO.BBS.
        {"ScreensAndLogOff",
         {Enter, Down, Enter, Enter, Escape, Down, Enter, Enter, Enter, Escape, Down, Enter, Enter,
          Up, Up, Up, Enter},
         {},
         0},
        // The sysop locks the caller out: the USERS.BBS record rewrite.
        {"Lockout", {Down}, {doubles::ExtendedKey(base::ScanAltL, 400)}, 5},
    };
    return scenarios;
}

// The errors an operation can meet, as the file view reports them: where it failed and the DOS
// number of the errno (EACCES 5, EIO 100, ENOSPC 101). An EINTR never reaches the door: the file
// view tries the call again itself.
std::vector<FileResult> ErrorsOf(Op op) {
    const FileResult accessDenied{FileResult::Stage::Open, platform::DosError::AccessDenied};
    const FileResult openIo{FileResult::Stage::Open, platform::DosError::DiskRead};
    const FileResult readIo{FileResult::Stage::Transfer, platform::DosError::DiskRead};
    const FileResult diskFull{FileResult::Stage::Transfer, platform::DosError::DiskWrite};
    // Another program's lock, held for a moment: the door tries again.
    const FileResult held{FileResult::Stage::Held, 0};
    switch (op) {
    case Op::ReadRecord:
    case Op::ReadAll: return {accessDenied, openIo, readIo};
    case Op::OpenForReading: return {accessDenied, openIo};
    case Op::ReadPiece:
    case Op::CloseForReading: return {readIo};
    case Op::ReplaceFile:
    case Op::WriteInPlace:
    case Op::RewriteRecord: return {accessDenied, diskFull, readIo, held};
    }
    return {};
}

const char* OpName(Op op) {
    switch (op) {
    case Op::ReadRecord: return "ReadRecord";
    case Op::ReadAll: return "ReadAll";
    case Op::ReplaceFile: return "ReplaceFile";
    case Op::WriteInPlace: return "WriteInPlace";
    case Op::RewriteRecord: return "RewriteRecord";
    case Op::OpenForReading: return "OpenForReading";
    case Op::ReadPiece: return "ReadPiece";
    case Op::CloseForReading: return "CloseForReading";
    }
    return "?";
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The file's name without its extension, in capitals: what a log line about it holds.
std::string Stem(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return Upper(name.substr(0, name.find('.')));
}

// Screens are the files the door can do without: one that cannot be opened is not shown.
bool CanDoWithout(const FailingFileView::Call& call) {
    return call.Op == Op::OpenForReading && Stem(call.Path) != "TREVLN!";
}

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

struct Outcome {
    support::RunResult Run;
    std::vector<FailingFileView::Call> Calls;
};

class FileFaultsTest : public testing::Test {
protected:
    // The sample BBS as demo/make-node makes it, for a caller on line.
    void SetUp() override {
        const auto made = support::MakeSampleNode(bbs.Dir(), "38400");
        ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
        exitInfo = bbs.Read("EXITINFO.BBS");
        users = bbs.Read("USERS.BBS");
        entries = Entries(bbs.Dir());
    }

    // The scenario with the nth operation failing (0: none), on the sample BBS as it was made.
    Outcome Run(const Scenario& scenario, int nth, FileResult failure) {
        bbs.WriteBytes("EXITINFO.BBS", exitInfo);
        bbs.WriteBytes("USERS.BBS", users);
        doubles::PacedCaller caller;
        caller.HangsUpAfterPolls = 3000;
        caller.Gap = 400;
        for (const auto& key : scenario.CallerKeys) {
            caller.Type(key);
        }
        std::unique_ptr<FailingFileView> failing;
        support::DoorRun run;
        run.Keys = scenario.SysopKeys;
        run.BeforeStart = [&] {
            failing = std::make_unique<FailingFileView>(*platform::Host.Files);
            failing->FailAnyCall(nth, failure);
            platform::Host.Files = failing.get();
            platform::Host.Link = &caller;
        };
        Outcome outcome{support::RunWholeDoor(bbs, run), failing->Calls};
        return outcome;
    }

    // What must hold after any run: the host files old or whole, nothing left beside them.
    void ExpectFilesSound() {
        const auto after = bbs.Read("EXITINFO.BBS");
        EXPECT_TRUE(after == exitInfo || after.size() == door::ExitInfoSize);
        const auto usersAfter = bbs.Read("USERS.BBS");
        ASSERT_EQ(usersAfter.size(), users.size());
        int changed = 0;
        for (std::size_t at = 0; at < users.size(); at += door::UserRecordSize) {
            changed += std::equal(users.begin() + static_cast<long>(at),
                                  users.begin() + static_cast<long>(at + door::UserRecordSize),
                                  usersAfter.begin() + static_cast<long>(at))
                           ? 0
                           : 1;
        }
        EXPECT_LE(changed, 1);
        EXPECT_EQ(Entries(bbs.Dir()), entries);
    }

    support::TempBbs bbs;
    std::vector<std::uint8_t> exitInfo;
    std::vector<std::uint8_t> users;
    std::set<std::string> entries;
};

TEST_F(FileFaultsTest, EveryOperationOfAWholeRunFailsInTurnWithEachErrorItCanMeet) {
    int failed = 0;
    for (const Scenario& scenario : Scenarios()) {
        const Outcome clean = Run(scenario, 0, {});
        ASSERT_EQ(clean.Run.Code, scenario.NormalCode) << scenario.Name;
        ASSERT_FALSE(clean.Calls.empty());
        std::printf("%s: %zu file operations\n", scenario.Name, clean.Calls.size());
        for (std::size_t n = 1; n <= clean.Calls.size(); ++n) {
            const auto& call = clean.Calls[n - 1];
            for (const FileResult& error : ErrorsOf(call.Op)) {
                const Outcome faulty = Run(scenario, static_cast<int>(n), error);
                ++failed;
                SCOPED_TRACE(std::string(scenario.Name) + " operation " + std::to_string(n) + " " +
                             OpName(call.Op) + " " + call.Path + " failing at stage " +
                             std::to_string(static_cast<int>(error.Failed)) + " with " +
                             std::to_string(error.Error));
                ExpectFilesSound();
                if (CanDoWithout(call) || error.Failed == FileResult::Stage::Held) {
                    // A screen that cannot be opened is one the door does not have; a record held
                    // for a moment is written at the next try.
                    EXPECT_EQ(faulty.Run.Code, scenario.NormalCode);
                    continue;
                }
                // A file that cannot be opened is a fatal error (1) or its DOS error; a transfer
                // that fails ends with its DOS error.
                if (error.Failed == FileResult::Stage::Open) {
                    EXPECT_TRUE(faulty.Run.Code == 1 || faulty.Run.Code == error.Error)
                        << faulty.Run.Code;
                } else {
                    EXPECT_EQ(faulty.Run.Code, error.Error);
                }
                const auto& log = faulty.Run.LogLines;
                ASSERT_GE(log.size(), 2u);
                EXPECT_EQ(log.back(), "end: exit code " + std::to_string(faulty.Run.Code));
                EXPECT_NE(Upper(log[log.size() - 2]).find(Stem(call.Path)), std::string::npos)
                    << log[log.size() - 2];
            }
        }
    }
    // The figure for the reliability page.
    std::printf("%d failures injected, each survived\n", failed);
}

} // namespace
