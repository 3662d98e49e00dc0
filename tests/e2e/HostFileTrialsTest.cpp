// The built door against host files and records that go wrong: entries that are not files,
// drop files with control bytes, a log and a screen dump on a full disk.
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using support::RunProgram;
using Steady = std::chrono::steady_clock;

class HostFileTrials : public ::testing::Test {
protected:
    void SetUp() override {
        Bbs.Write("CONFIG.RA", {});
        Bbs.Write("EXITINFO.BBS", {{"name", "Joe Caller"}, {"location", "Springfield"}});
    }
    support::ProgramResult Door(std::vector<std::string> args) {
        args.insert(args.begin(), {TREVOLAN_BINARY, "--local=none", "--delay-unit=0"});
        return RunProgram(args, {"RA=" + Bbs.Dir()}, Bbs.Dir());
    }
    support::TempBbs Bbs;
};

// An entry that is no file in a host file's place. A FIFO there used to hang the start in open()
// for ever; the door's own test for the file finds it, and opening it must refuse at once.
struct NotAFileCase {
    const char* Name;
    const char* File;
    bool Fifo;   // else a directory
    bool InHome; // looked for in the home directory RA names, not the current one
};

void PrintTo(const NotAFileCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostFileNotAFile : public HostFileTrials,
                         public ::testing::WithParamInterface<NotAFileCase> {};

INSTANTIATE_TEST_SUITE_P(
    Entries, HostFileNotAFile,
    ::testing::Values(NotAFileCase{"ExitInfoFifo", "EXITINFO.BBS", true, false},
                      NotAFileCase{"ExitInfoDirectory", "EXITINFO.BBS", false, false},
                      NotAFileCase{"ConfigFifo", "CONFIG.RA", true, true},
                      NotAFileCase{"ConfigDirectory", "CONFIG.RA", false, true},
                      NotAFileCase{"ModemFifo", "MODEM.RA", true, true},
                      NotAFileCase{"ModemDirectory", "MODEM.RA", false, true},
                      NotAFileCase{"ControlFileFifo", "TREVLN!.CTL", true, false},
                      NotAFileCase{"ControlFileDirectory", "TREVLN!.CTL", false, false}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_P(HostFileNotAFile, CannotBeAllocated) {
    const NotAFileCase& c = GetParam();
    Bbs.Write("MODEM.RA", {});
    Bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
    std::remove(Bbs.PathOf(c.File).c_str());
    ASSERT_EQ(c.Fifo ? mkfifo(Bbs.PathOf(c.File).c_str(), 0600)
                     : mkdir(Bbs.PathOf(c.File).c_str(), 0700),
              0);
    const auto start = Steady::now();
    const auto r = Door({"--link=none", "--log=" + Bbs.PathOf("door.log")});
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.ExitCode, 1);
    // The path as the door spelled it: upper-cased, the home directory joined with a backslash
    // (which the log shows escaped).
    std::string path = c.File;
    if (c.InHome) {
        std::string home = Bbs.Dir();
        std::transform(home.begin(), home.end(), home.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        path = home + "\\\\" + path;
    }
    const std::string log = support::ReadTextFile(Bbs.PathOf("door.log"));
    // Then, for the sysop on this host, the real path and what is wrong with it.
    const std::string why = Bbs.PathOf(c.File) + (c.Fifo ? " is a FIFO, not a regular file"
                                                         : " is a directory, not a file");
    EXPECT_NE(log.find("fatal error 1: ! ERROR ALLOCATING " + path + " - " + why),
              std::string::npos)
        << log;
}

TEST_F(HostFileTrials, ADropFileIsNeverEchoedRawOrWaitedFor) {
    Bbs.WriteText("DOOR32.SYS", "\x1b[2J\x07\r\n5\r\n");
    const auto forged = Door({"--link=door32:" + Bbs.PathOf("DOOR32.SYS")});
    EXPECT_EQ(forged.ExitCode, 1);
    const std::string drop = Bbs.PathOf("DOOR32.SYS");
    EXPECT_EQ(forged.Stderr, "trevolan: link door32:" + drop + ": drop file " + drop +
                                 ": line 1 must be the link kind 0, 1 or 2, not '\\x1B[2J\\x07'\n");
    ASSERT_EQ(mkfifo(Bbs.PathOf("FIFO32.SYS").c_str(), 0600), 0);
    const auto fifo = Door({"--link=door32:" + Bbs.PathOf("FIFO32.SYS")});
    EXPECT_EQ(fifo.ExitCode, 1);
    EXPECT_NE(fifo.Stderr.find("not a regular file"), std::string::npos) << fifo.Stderr;
}

// The sysop's records on a full disk are reported once at the end; the exit code is the door's.
TEST_F(HostFileTrials, ALogAndAScreenDumpThatCannotBeWrittenAreReportedOnce) {
    const auto r = Door({"--link=none", "--log=/dev/full", "--screen-dump=/dev/full"});
    EXPECT_EQ(r.ExitCode, 1); // no control file: the door's own fatal error
    // The log lost, the reason the run ended is said here too.
    EXPECT_EQ(r.Stderr,
              "trevolan: the log /dev/full could not be written: No space left on device\n"
              "trevolan: the screen dump /dev/full could not be written: No space left on "
              "device\n"
              "trevolan: ! TREVLN!.CTL MISSING - no TREVLN!.CTL in " +
                  Bbs.Dir() + " (the current directory) nor in " + Bbs.Dir() +
                  " (RA): put the door's control file in one of them (exit code 1)\n");
    const auto fine = Door({"--link=none", "--log=" + Bbs.PathOf("door.log"),
                            "--screen-dump=" + Bbs.PathOf("screen.txt")});
    EXPECT_EQ(fine.Stderr, "");
}

// A host that gives the door one socket for all three streams, the caller on line on it: the
// report of the lost log must not go there, where the caller would read it. Everything the
// door wrote to the socket comes back as the caller saw it.
std::string RunOnOneSocket(const std::string& dir, const std::vector<std::string>& args) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        return "socketpair failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(ends[1], fd);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const std::string ra = "RA=" + dir;
        char* env[] = {const_cast<char*>(ra.c_str()), nullptr};
        execve(argv[0], argv.data(), env);
        _exit(127);
    }
    close(ends[1]);
    std::string seen;
    char buffer[4096];
    for (;;) {
        pollfd p{ends[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return seen;
}

TEST_F(HostFileTrials, NothingIsReportedWhereTheCallerReadsIt) {
    const std::vector<std::string> args = {TREVOLAN_BINARY, "--local=none", "--delay-unit=0",
                                           "--link=fd:0", "--log=/dev/full"};
    // Without a caller on line the socket is only the sysop's standard error: the report is due.
    EXPECT_NE(RunOnOneSocket(Bbs.Dir(), args).find("the log /dev/full could not be written"),
              std::string::npos);
    Bbs.Write("EXITINFO.BBS",
              {{"name", "Joe Caller"}, {"location", "Springfield"}, {"baud", "38400"}});
    const std::string caller = RunOnOneSocket(Bbs.Dir(), args);
    EXPECT_EQ(caller.find("could not be written"), std::string::npos) << caller;
}

} // namespace
