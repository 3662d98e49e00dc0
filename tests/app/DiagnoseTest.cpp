/*
 * Builds deliberately broken door nodes in a temporary directory, runs the diagnosis on them and
 * checks the words of its report, its exit code and that the node's regular files keep their
 * bytes. A case starts from a node that would run, or from a few bare files, then damages one
 * thing. DiagnoseNode turns the resulting arguments and environment into parsed options and a view
 * of the node's files, and hands them to the diagnosis with the probes it asks. The table of cases
 * drives one parameterized test; a last test checks that a sound node gets a report without
 * problems.
 */
#include "app/Diagnose.h"

#include "platform/Platform.h"
#include "platform/posix/LinkProbe.h"
#include "platform/posix/PosixFileView.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

// DiagnoseNode takes this by value, so the RA entry it adds stays out of the case's own copy. The
// last test fills it by position, so the order of the fields matters.
struct NodeSetup {
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment; // RA is set to the node unless SetRa is false
    // When false, Environment is used as it stands: a case can leave RA out altogether or point it
    // elsewhere.
    bool SetRa = true;
    std::string NoScreen; // what the probe of the sysop's screen answers
};

// One typical mistake: how to make it, and the words the diagnosis must name it with.
struct BrokenCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    // Runs before the first snapshot, so the files it writes or removes count as the node's
    // starting state.
    std::function<void(support::TempBbs&, NodeSetup&)> Make;
    // Each entry must occur somewhere in the report as a plain substring; their order is not
    // checked.
    std::vector<std::string> Expected;
    // 1 where the door would stop, 0 where it would still run, even if the report names problems,
    // as with a missing screen.
    int Code;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.Name;
}

// Every file of the node with its bytes, to show that nothing was written.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const support::TempBbs& bbs) {
    // Sorted by name, so two snapshots compare equal whatever order the directory is walked in.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(bbs.Dir())) {
        // Follows symbolic links, so a link to nothing is passed over, and so is a FIFO, where a
        // read would wait for a writer. The case ScreensThatAreNoFiles makes both.
        if (e.is_regular_file()) {
            // Read takes names relative to the node's directory, such as TXT/LOCKOUT.ANS.
            const auto name = std::filesystem::relative(e.path(), bbs.Dir()).string();
            files[name] = bbs.Read(name);
        }
    }
    return files;
}

app::Diagnosis DiagnoseNode(support::TempBbs& bbs, NodeSetup setup) {
    support::ResetEverything();
    if (setup.SetRa) {
        setup.Environment.insert(setup.Environment.begin(), "RA=" + bbs.Dir());
    }
    const platform::EnvironmentBlock env{setup.Environment};
    const auto parsed = platform::ParseCommandLine(setup.Arguments, env);
    // An EXPECT, because an ASSERT returns without a value and would not compile in a function
    // that returns a Diagnosis.
    EXPECT_EQ(parsed.Error, "");
    // Needs the parsed options: the drive mappings of the command line decide where DOS paths
    // lead.
    posix::PosixFileView files(bbs.Dir(), parsed.Options.Drives);
    // The descriptor and device probes are the real ones and look at the test process and its
    // machine; the screen probe is replaced by the case's fixed answer, so the result does not
    // hang on the terminal the tests run in.
    return app::Diagnose(parsed.Options, env, parsed.DoorArguments, files,
                         {posix::DescribeDescriptor, posix::DescribeDevice,
                          [answer = setup.NoScreen] { return answer; }});
}

// A node that would run: the host files, the caller in USERS.BBS, a control file with a way out
// and a screen that exists.
void CallerNode(support::TempBbs& bbs) {
    // The textfiles path is what makes TXT/LOCKOUT.ANS below the lockout screen of this node.
    bbs.Write("CONFIG.RA", {{"textfiles", "TXT\\"}, {"userbase", ""}});
    bbs.Write("EXITINFO.BBS", support::TypicalCaller());
    // Joe Caller comes second, which the report calls record 1: records are counted from 0.
    bbs.WriteRecords("USERS.BBS", {{{"name", "Sysop"}}, {{"name", "Joe Caller"}}});
    bbs.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                     "MainBackground=MAIN\r\nMAIN=Bye#*LOGOUT\r\n"
                                     "MAIN=News#NEWS.ASC\r\n");
    bbs.WriteText("MAIN.ANS", "\x1b[2J");
    // Lower case on disk while the control file says NEWS.ASC: the sound node is reported without
    // problems, so the lookup must not depend on case.
    bbs.WriteText("news.asc", "News\r\n");
    bbs.Write("MODEM.RA", {{"comport", "1"}});
    bbs.WriteText("TXT/LOCKOUT.ANS", "Locked out\r\n");
}

class BrokenSetups : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSetups, AreNamedWithoutTouchingAnyFile) {
    const auto& c = GetParam();
    support::TempBbs bbs;
    NodeSetup setup;
    // Set before Make runs, so a case can add to it with push_back or replace it.
    setup.Arguments = {"--link=none"};
    c.Make(bbs, setup);
    // Must come after Make and before the diagnosis, or the case's own changes would show up as
    // writes by the diagnosis.
    const auto before = Snapshot(bbs);
    const auto d = DiagnoseNode(bbs, setup);
    for (const auto& words : c.Expected) {
        EXPECT_NE(d.Report.find(words), std::string::npos) << words << "\n" << d.Report;
    }
    EXPECT_EQ(d.Code, c.Code) << d.Report;
    // Catches regular files that were changed, added or removed.
    EXPECT_EQ(Snapshot(bbs), before);
    // The file view is a local of DiagnoseNode and gone by now, so a pointer left in the host
    // would dangle.
    EXPECT_EQ(platform::Host.Files, nullptr) << "the platform is left as it was found";
}

INSTANTIATE_TEST_SUITE_P(
    Diagnose, BrokenSetups,
    ::testing::Values(
        BrokenCase{"NoHomeVariable",
                   [](auto&, NodeSetup& s) { s.SetRa = false; },
                   {"neither RA nor ELEBBS is set",
                    "start-up stops: fatal error 1: ! Please set RA-Environment-Variable"},
                   1},
        BrokenCase{"NoConfig",
                   [](support::TempBbs& b, NodeSetup&) { b.Write("EXITINFO.BBS", {}); },
                   {"CONFIG.RA: not found", "! ERROR ALLOCATING"},
                   1},
        BrokenCase{"ShortExitInfo",
                   [](support::TempBbs& b, NodeSetup&) {
                       // Present so that the report gets past the stop that NoConfig shows and
                       // reaches the short EXITINFO.BBS.
                       b.Write("CONFIG.RA", {});
                       b.WriteBytes("EXITINFO.BBS", std::vector<std::uint8_t>(903, 0));
                   },
                   {"EXITINFO.BBS is 903 bytes", "exit code 100",
                    "Have the host write DOOR32.SYS instead"},
                   1},
        BrokenCase{"UnmappedDrive",
                   [](support::TempBbs& b, NodeSetup& s) {
                       CallerNode(b);
                       // Keeps DiagnoseNode from putting the node's real directory in front of the
                       // RA given here. No --drive is passed, so D: leads nowhere.
                       s.SetRa = false;
                       s.Environment = {"RA=D:\\RA"};
                   },
                   {"D: in RA (D:\\RA) has no mapping: add --drive=D:DIR", "leads nowhere"},
                   1},
        BrokenCase{"Door32SocketNotOpen",
                   [](support::TempBbs& b, NodeSetup& s) {
                       CallerNode(b);
                       b.WriteText("door32.sys", "2\r\n987\r\n38400\r\n");
                       // Drops --link=none, since an explicit link would keep the report from
                       // falling back to the default one and naming the descriptor in door32.sys.
                       s.Arguments = {};
                   },
                   {"link: stdio (the default)",
                    "door32.sys line 2 names descriptor 987, which is not open: the link stays "
                    "stdio"},
                   0},
        BrokenCase{"BadDropFileLine",
                   [](support::TempBbs& b, NodeSetup&) {
                       b.Write("CONFIG.RA", {});
                       b.WriteText("TREVLN!.CTL", support::MinimalControlFile);
                       b.WriteText("DORINFO1.DEF", "B\r\nS\r\nO\r\nCOM1\r\nabc BAUD\r\n0\r\n"
                                                   "ANN\r\nLEE\r\nOslo\r\n1\r\n20\r\n45\r\n");
                   },
                   {"drop file: DORINFO1.DEF", "line 5: speed is not a number: 'abc BAUD'",
                    "caller: \"ANN LEE\"", "write-back: none (EXITINFO.BBS is missing)"},
                   1},
        BrokenCase{"DropFileNotThere",
                   [](support::TempBbs& b, NodeSetup& s) {
                       b.Write("CONFIG.RA", {});
                       // The drop file lies in node1 while the option names node2; the report must
                       // say so and not take the one next door.
                       b.WriteText("node1/DOOR.SYS", "COM1:\r\n");
                       s.Arguments.push_back("--dropfile=node2");
                   },
                   {"drop file: none at node2", "--dropfile names no drop file"},
                   1},
        BrokenCase{"CallerNotInUsers",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       b.WriteRecords("USERS.BBS", {{{"name", "Somebody Else"}}});
                   },
                   {"holds no record of \"Joe Caller\"", "verdict: the door would run"},
                   0},
        BrokenCase{"MissingScreen",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       // RULES has no file at all, while the news path fails on its unmapped
                       // drive. Neither stops the door, so the code stays 0.
                       b.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                                      "MAIN=Bye#*LOGOUT\r\nSUB=Rules#RULES\r\n"
                                                      "MAIN=News#D:\\TXT\\NEWS\r\n");
                   },
                   {"the screen \"D:\\TXT\\NEWS\" named by a MAIN= line has no .ASC",
                    "the screen \"RULES\" named by a SUB= line",
                    "D: in the control file's a MAIN= line (D:\\TXT\\NEWS) has no mapping"},
                   0},
        BrokenCase{
            "NoControlFile",
            [](support::TempBbs& b, NodeSetup&) {
                CallerNode(b);
                std::filesystem::remove(b.PathOf("TREVLN!.CTL"));
            },
            {"TREVLN!.CTL: not found", "start-up stops: fatal error 1: ! TREVLN!.CTL MISSING"},
            1},
        BrokenCase{"KeyInOtherCase",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       b.WriteText("TREVLN!.CTL", "AddsWindow=4\r\nSubwindow=4\r\n");
                   },
                   {"line 2 \"Subwindow=4\": no key the door knows (keys are case-sensitive: "
                    "SubWindow=)",
                    "start-up stops: fatal error 1: SubWindow OUT OF RANGE! - in ",
                    "no line sets SubWindow=; SubWindow= must be 2 to 20"},
                   1},
        BrokenCase{"NotANumber",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       // The value starts with a letter l, not a 1. It is taken as 0, which is
                       // below the lowest allowed 1, so the start stops. The line is number 3,
                       // after the two of the minimal control file.
                       b.WriteText("TREVLN!.CTL",
                                   std::string(support::MinimalControlFile) + "MainX=l2\r\n");
                   },
                   {"MainX=l2 IS NOT A NUMBER",
                    "fatal error 1: MainX COORDINATE OUT OF RANGE! - in ",
                    "line 3 sets MainX=l2, which is not a number (0 taken); MainX= must be 1 to "
                    "56"},
                   1},
        BrokenCase{"Utf8Text",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       // C3 A9 is é in UTF-8. The report shows the bytes as CP437 reads them, as
                       // the two characters ├ and ⌐, which are E2 94 9C and E2 8C 90 in the
                       // expected text.
                       b.WriteText("TREVLN!.CTL", std::string(support::MinimalControlFile) +
                                                      "MAIN=Caf\xC3\xA9#NEWS\r\n");
                       b.WriteText("news.asc", "Caf\xC3\xA9 au lait\r\n");
                   },
                   {"line 3 \"MAIN=Caf\xE2\x94\x9C\xE2\x8C\x90#NEWS\": written in UTF-8",
                    "the screen NEWS.ASC (", "is written in UTF-8, which the door sends as CP437"},
                   0},
        BrokenCase{"IgnoredArguments",
                   [](support::TempBbs& b, NodeSetup& s) {
                       CallerNode(b);
                       // The order matters: -b is refused because /Bx before it already holds a B,
                       // though /Bx is itself ignored.
                       s.Arguments = {"--link=none", "foo", "/C", "/Bx", "-b"};
                   },
                   {"run mode: full menu; arguments ignored (and logged): \"foo\" (no option "
                    "of the door), \"/C\" (no option of the door), \"/Bx\" (not /B alone), "
                    "\"-b\" (an earlier argument holds B)"},
                   0},
        BrokenCase{"ModemInTheCurrentDirectory",
                   [](support::TempBbs& b, NodeSetup& s) {
                       CallerNode(b);
                       // The home directory gets a CONFIG.RA but no MODEM.RA, so the one
                       // CallerNode wrote in the current directory has to be found instead.
                       b.Write("home/CONFIG.RA", {{"textfiles", "TXT\\"}, {"userbase", ""}});
                       s.SetRa = false;
                       s.Environment = {"RA=" + b.PathOf("home")};
                   },
                   {"MODEM.RA: MODEM.RA (", "problems: none seen"},
                   0},
        BrokenCase{"NoModem",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       std::filesystem::remove(b.PathOf("MODEM.RA"));
                   },
                   {"MODEM.RA: not found in", "(RA) nor in", "(the current directory)",
                    "no MODEM.RA: every start shows \"! MODEM.RA NOT FOUND\" with a beep",
                    "trevolan-hostfile create MODEM.RA"},
                   0},
        BrokenCase{
            "LockoutScreenForAnotherTerminal",
            [](support::TempBbs& b, NodeSetup&) {
                CallerNode(b);
                // A lockout screen still exists, but as .AVT, which is not among the variants
                // tried for this caller. With the file gone altogether the report words it
                // differently, as NoLockoutScreen shows.
                std::filesystem::rename(b.PathOf("TXT/LOCKOUT.ANS"), b.PathOf("TXT/LOCKOUT.AVT"));
            },
            {"a lockout (Alt-L): the LOCKOUT screen in",
             "has no variant for this caller's terminal (LOCKOUT.RIP, LOCKOUT.ANS, LOCKOUT.ASC "
             "tried)"},
            0},
        // Screens the door passes over as if they were not there: the diagnosis names them.
        BrokenCase{"ScreensThatAreNoFiles",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       std::filesystem::remove(b.PathOf("news.asc"));
                       // The old file has to go first, as mkfifo fails on a name in use. A failed
                       // ASSERT leaves just this lambda; the test itself goes on.
                       ASSERT_EQ(mkfifo(b.PathOf("news.asc").c_str(), 0600), 0);
                       std::filesystem::remove(b.PathOf("MAIN.ANS"));
                       std::filesystem::create_symlink("gone.ans", b.PathOf("MAIN.ANS"));
                   },
                   {"news.asc) is a FIFO: the door passes it over as if it were not there",
                    "MAIN.ANS) is a symbolic link to gone.ans, which does not exist: the door "
                    "passes it over"},
                   0},
        BrokenCase{"NoLockoutScreen",
                   [](support::TempBbs& b, NodeSetup&) {
                       CallerNode(b);
                       std::filesystem::remove(b.PathOf("TXT/LOCKOUT.ANS"));
                   },
                   {"a lockout (Alt-L): no LOCKOUT.A?? in"},
                   0},
        BrokenCase{
            "NoScreenForALocalSession",
            [](support::TempBbs& b, NodeSetup& s) {
                CallerNode(b);
                s.NoScreen = "! NO LOCAL SCREEN: no terminal here";
            },
            {"the run stops: ! NO LOCAL SCREEN: no terminal here", "verdict: the door would stop"},
            1},
        BrokenCase{"MissingSerialDevice",
                   [](support::TempBbs& b, NodeSetup& s) {
                       CallerNode(b);
                       s.Arguments = {"--link=serial:/dev/nonexistent-modem"};
                   },
                   {"device /dev/nonexistent-modem: not there"},
                   1}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(Diagnose, ReportsWhatTheDoorWouldUse) {
    support::TempBbs bbs;
    CallerNode(bbs);
    // The same node the broken cases start from, so a failure here also puts their results in
    // doubt.
    const auto d = DiagnoseNode(bbs, {{"--link=none", "--charset=utf8"}, {}, true, ""});
    for (const std::string words :
         {"link: none, no caller", "charset: utf8", "EXITINFO.BBS: EXITINFO.BBS",
          "caller: \"Joe Caller\"", "from \"Springfield\"", "screen: the caller's 24 lines",
          "USERS.BBS: USERS.BBS", "the caller is record 1", "control file: sound",
          "problems: none seen", "verdict: the door would run"}) {
        EXPECT_NE(d.Report.find(words), std::string::npos) << words << "\n" << d.Report;
    }
    EXPECT_EQ(d.Code, 0);
}

} // namespace
