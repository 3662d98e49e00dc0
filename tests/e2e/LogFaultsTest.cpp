// The built door on the sample BBS with a log that cannot be written: the run ends as it does
// with a log that can, and says on standard error that its log was lost.
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct LogCase {
    const char* Name;
    const char* Speed;       // the caller's speed in EXITINFO.BBS
    const char* Remove;      // a file taken away from the node first, or nullptr
    std::size_t CutExitInfo; // EXITINFO.BBS cut to this length, 0 to keep it
    int Code;
};

// The caller's line is standard input, /dev/null here: a caller on line is gone at once.
const LogCase Cases[] = {
    {"CarrierLost", "38400", nullptr, 0, 6},
    {"FatalError", "38400", "TREVLN!.CTL", 0, 1},
    {"ShortRead", "38400", nullptr, 100, 100},
};

class LogFaultsTest : public testing::TestWithParam<LogCase> {
protected:
    support::ProgramResult RunDoor(const std::string& log) {
        const LogCase& c = GetParam();
        const std::string node = bbs.PathOf("node");
        std::filesystem::remove_all(node); // make-node writes only into a new or empty folder
        const auto made = support::MakeSampleNode(node, c.Speed);
        EXPECT_EQ(made.ExitCode, 0) << made.Stderr;
        if (c.Remove != nullptr) {
            std::filesystem::remove(node + "/" + c.Remove);
        }
        if (c.CutExitInfo > 0) {
            std::filesystem::resize_file(node + "/EXITINFO.BBS", c.CutExitInfo);
        }
        return support::RunProgram(
            {TREVOLAN_BINARY, "--local=none", "--delay-unit=1", "--link=stdio", "--log=" + log},
            {"RA=" + node, "PATH=/usr/bin:/bin"}, node);
    }

    support::TempBbs bbs;
};

TEST_P(LogFaultsTest, ALogThatCannotBeWrittenNeverChangesTheExitCode) {
    const auto kept = RunDoor(bbs.PathOf("door.log"));
    EXPECT_EQ(kept.ExitCode, GetParam().Code) << kept.Stderr;
    EXPECT_NE(support::ReadTextFile(bbs.PathOf("door.log")).find("end: exit code"),
              std::string::npos);
    // Every write to /dev/full fails with ENOSPC.
    const auto lost = RunDoor("/dev/full");
    EXPECT_EQ(lost.ExitCode, GetParam().Code) << lost.Stderr;
    EXPECT_NE(lost.Stderr.find("the log /dev/full could not be written"), std::string::npos)
        << lost.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Ends, LogFaultsTest, testing::ValuesIn(Cases),
                         [](const auto& row) { return std::string(row.param.Name); });

} // namespace
