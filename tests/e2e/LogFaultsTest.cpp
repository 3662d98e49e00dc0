// The built door on the sample BBS with a log that cannot be written: the run ends as it does
// with a log that can, and says on standard error that its log was lost and, for a run that
// failed, why it ended.
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    // A text-only caller, who gets the good-bye and has EXITINFO.BBS written back at once.
    bool TextOnly = false;
    // A disk that is full past this many bytes a file (a file-size limit stands for it), with
    // the log already that long; 0 for none.
    std::size_t FullAt = 0;
};

// The caller's line is standard input, /dev/null here: a caller on line is gone at once.
const LogCase Cases[] = {
    {"CarrierLost", "38400", nullptr, 0, 6},
    {"FatalError", "38400", "TREVLN!.CTL", 0, 1},
    {"ShortRead", "38400", nullptr, 100, 100},
    // EXITINFO.BBS cannot be written back on the full disk, nor the log.
    {"FullDisk", "38400", nullptr, 0, 101, true, 1024},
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
        if (c.TextOnly) {
            auto exitInfo = bbs.Read("node/EXITINFO.BBS");
            exitInfo[241 + 434] &= static_cast<std::uint8_t>(~8); // no ANSI
            exitInfo[2275] = 0;                                   // no AVATAR
            bbs.WriteBytes("node/EXITINFO.BBS", exitInfo);
        }
        std::vector<std::string> argv = {TREVOLAN_BINARY, "--local=none", "--delay-unit=1",
                                         "--link=stdio", "--log=" + log};
        if (c.FullAt > 0) {
            if (log != "/dev/full") {
                bbs.WriteBytes(std::filesystem::relative(log, bbs.Dir()).string(),
                               std::vector<std::uint8_t>(c.FullAt, '.'));
            }
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c",
                         "ulimit -f " + std::to_string(c.FullAt / 512) + " && exec \"$0\" \"$@\""});
        }
        return support::RunProgram(argv, {"RA=" + node, "PATH=/usr/bin:/bin"}, node);
    }

    support::TempBbs bbs;
};

TEST_P(LogFaultsTest, ALogThatCannotBeWrittenNeverChangesTheExitCode) {
    if (GetParam().FullAt > 0) {
        // The log on the full disk: it is lost with the file that failed, and standard error
        // says both.
        const auto full = RunDoor(bbs.PathOf("door.log"));
        EXPECT_EQ(full.ExitCode, GetParam().Code) << full.Stderr;
        EXPECT_NE(full.Stderr.find("the log " + bbs.PathOf("door.log") + " could not be written"),
                  std::string::npos)
            << full.Stderr;
        EXPECT_NE(full.Stderr.find("trevolan: I/O error 101 writing"), std::string::npos)
            << full.Stderr;
        EXPECT_NE(full.Stderr.find("EXITINFO.BBS: 1024 of 2363 bytes (exit code 101)"),
                  std::string::npos)
            << full.Stderr;
        return;
    }
    const auto kept = RunDoor(bbs.PathOf("door.log"));
    EXPECT_EQ(kept.ExitCode, GetParam().Code) << kept.Stderr;
    EXPECT_NE(support::ReadTextFile(bbs.PathOf("door.log")).find("end: exit code"),
              std::string::npos);
    EXPECT_EQ(kept.Stderr.find("(exit code"), std::string::npos) << "the log keeps the reason";
    // Every write to /dev/full fails with ENOSPC.
    const auto lost = RunDoor("/dev/full");
    EXPECT_EQ(lost.ExitCode, GetParam().Code) << lost.Stderr;
    EXPECT_NE(lost.Stderr.find("the log /dev/full could not be written"), std::string::npos)
        << lost.Stderr;
    // A failure's reason is not lost with the log.
    const bool failed = GetParam().Code == 1 || GetParam().Code == 100;
    EXPECT_EQ(lost.Stderr.find("(exit code " + std::to_string(GetParam().Code) + ")") !=
                  std::string::npos,
              failed)
        << lost.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Ends, LogFaultsTest, testing::ValuesIn(Cases),
                         [](const auto& row) { return std::string(row.param.Name); });

} // namespace
