// The built trevolan-hostfile's command line: its usage, and what it says of a wrong one.
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

namespace {

const std::string HostFile = TREVOLAN_HOSTFILE_BINARY;

TEST(HostFileTool, HelpPrintsTheUsageAndSucceeds) {
    support::TempBbs bbs;
    const auto r = support::RunProgram({HostFile, "--help"}, {}, bbs.Dir());
    EXPECT_EQ(r.ExitCode, 0);
    // rfind from position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the usage free to change.
    EXPECT_EQ(r.Stdout.rfind("usage: trevolan-hostfile create", 0), 0U) << r.Stdout;
    EXPECT_EQ(r.Stderr, "");
}

TEST(HostFileTool, AWrongCommandLineNamesWhatWasWrong) {
    support::TempBbs bbs;
    struct Case {
        std::vector<std::string> Args;
        std::string FirstLine;
    };
    // The word after the file name is judged differently by row: for NODE.DAT "exitinf" is refused
    // as a kind, while for EXITINFO.BBS "name" is refused as a field without a value.
    const Case cases[] = {
        {{"fields", "bogus"},
         "trevolan-hostfile: unknown kind 'bogus': expected exitinfo, users, config or modem"},
        {{"create", "NODE.DAT", "exitinf", "name=Joe"},
         "trevolan-hostfile: unknown kind 'exitinf': expected exitinfo, users, config or modem"},
        {{"frobnicate", "EXITINFO.BBS"}, "trevolan-hostfile: unknown command 'frobnicate'"},
        {{"dump"}, "trevolan-hostfile: dump needs a FILE"},
        {{"create", "EXITINFO.BBS", "nmae=Joe"}, "trevolan-hostfile: unknown field 'nmae'"},
        {{"create", "EXITINFO.BBS", "name"}, "trevolan-hostfile: expected NAME=VALUE, got 'name'"},
    };
    for (const auto& c : cases) {
        // The table is const, so a copy takes the program's path as its first argument.
        auto args = c.Args;
        args.insert(args.begin(), HostFile);
        const auto r = support::RunProgram(args, {}, bbs.Dir());
        EXPECT_EQ(r.ExitCode, 2) << c.FirstLine;
        // Only the first line is compared, so more text may follow it; with no newline, find gives
        // npos and substr keeps the whole output.
        EXPECT_EQ(r.Stderr.substr(0, r.Stderr.find('\n')), c.FirstLine);
    }
}

} // namespace
