// The built trevolan and trevolan-hostfile, run for real in a node directory.
#include "platform/posix/Links.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using support::RunProgram;

// The build supplies both paths as macros. Inside the fixture and its tests the method Door hides
// this constant, so the program's path has to be written ::Door there.
const std::string Door = TREVOLAN_BINARY;
const std::string HostFile = TREVOLAN_HOSTFILE_BINARY;

// Each test gets its own temporary node directory. The host-file tool fills it with host files,
// the door runs in it, and the results are read from exit code, output streams and screen dump.
// Files must therefore be in place before the door is run, and the dump read after it.
class StartUpBinary : public ::testing::Test {
protected:
    // Runs the host-file tool in the node directory, so the bare file names land there. A failed
    // ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
    void MakeFile(std::vector<std::string> args) {
        args.insert(args.begin(), HostFile);
        const auto r = RunProgram(args, {}, Bbs.Dir());
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    }
    // Host files complete enough for start-up to reach the control file, whose contents then
    // decide the outcome. There is no caller on line (baud=0), and the minimal control file has no
    // MAIN= line, so an otherwise good run still ends with exit code 1.
    void StandardNode() {
        MakeFile({"create", "CONFIG.RA", "textfiles=TXT/", "userbase=."});
        MakeFile({"create", "EXITINFO.BBS", "name=Joe Caller", "location=Springfield", "ansi=1",
                  "baud=0", "minutes=45", "menu1=MAIN", "menudepth=1"});
        MakeFile({"create", "MODEM.RA", "comport=1", "speed=38400"});
        Bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
    }
    // Puts the program and the fixed options before the test's own arguments. Every run names the
    // same dump file, so look at DumpLines() before the next run. A test that needs another link
    // has to call RunProgram itself.
    support::ProgramResult Door(std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.begin(), {::Door, "--link=none", "--local=none", "--delay-unit=0",
                                   "--screen-dump=" + Bbs.PathOf("screen.txt")});
        return RunProgram(args, env, Bbs.Dir());
    }
    // Gives the dump as lines: index 0 is the "screen 80x25" header, 1 to 25 are the text rows and
    // 26 to 50 their attributes. Screen row r is thus at [r] and its colours at [r + 25]. Text
    // after the last line feed is dropped.
    std::vector<std::string> DumpLines() {
        std::vector<std::string> lines;
        std::string text = support::ReadTextFile(Bbs.PathOf("screen.txt"));
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                std::string line = text.substr(start, i - start);
                // Strips the blanks that pad a row, so tests can compare against the bare message.
                // The empty test comes first because an all-blank row shrinks to nothing, and
                // back() needs a character.
                while (!line.empty() && line.back() == ' ') {
                    line.pop_back();
                }
                lines.push_back(line);
                start = i + 1;
            }
        }
        return lines;
    }
    std::string Ra() const { return "RA=" + Bbs.Dir(); }

    support::TempBbs Bbs;
};

// Each start-up error: the local screen shows the door's own message; standard error (and the
// log) add what a sysop on this host acts on, where @DIR@ is the node directory.
TEST_F(StartUpBinary, StartUpFailuresGiveTheirMessagesAndExitCodes) {
    StandardNode();
    // One failing start: environment and arguments going in, then the message expected on the
    // screen and the detail that follows it on standard error. The default for ControlFile lets a
    // case end at Detail; only cases about the control file itself give a fifth value.
    struct Case {
        std::vector<std::string> Env;
        std::vector<std::string> Args;
        std::string Row1;
        std::string Detail;
        const char* ControlFile = support::MinimalControlFile; // none when null
    };
    const std::string setRa = "set RA to the host's home directory, the one that holds CONFIG.RA "
                              "(trevolan-hostfile create CONFIG.RA makes one)";
    const std::string noRa = "RA is not set or empty: set RA (or ELEBBS) to the host's home "
                             "directory, the one that holds CONFIG.RA, e.g. RA=/srv/bbs";
    const std::string noMain = "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!";
    const std::string noMainLine =
        "@DIR@/TREVLN!.CTL has no MAIN= line with a \"#\" between its label and its action";
    // Bad values sit just past a rule. "Subwindow" in the wrong case leaves SubWindow unset;
    // MainX=l2 starts with a letter, counts as 0 and falls below 1; AddsY=4 is one more than 23 -
    // 20 = 3. Path messages show the name in capitals on the screen, while the detail keeps it as
    // given.
    const Case cases[] = {
        {{}, {}, "! Please set RA-Environment-Variable", noRa},
        {{"RA="}, {}, "! Please set RA-Environment-Variable", noRa},
        {{"ra=" + Bbs.Dir()},
         {},
         "! Please set RA-Environment-Variable",
         noRa + " (ra is set, but only the upper-case name is read)"},
        {{Ra()},
         {"/A"},
         "NO ADVERTS TO SHOW! CHECK THE BBS= LINES IN THE CTL-FILE!",
         "@DIR@/TREVLN!.CTL has no BBS= line with a \"#\" between its label and its action"},
        {{Ra()}, {}, noMain, noMainLine},
        // A DOS drive mapped onto the node directory serves as the host's home.
        {{"RA=C:\\"},
         {"--drive=C:" + Bbs.Dir(), "-b"},
         "NO INFOS/BULLETINS TO SHOW! CHECK THE SUB= LINES IN THE CTL-FILE!",
         "@DIR@/TREVLN!.CTL has no SUB= line with a \"#\" between its label and its action"},
        {{"RA=C:\\"},
         {},
         "! ERROR ALLOCATING C:\\CONFIG.RA",
         "the drive C: of C:\\config.ra is not mapped: add --drive=C:DIR; " + setRa},
        // Blanks pass the test, and config.ra is then taken from the node directory itself.
        {{"RA=   "}, {}, noMain, noMainLine},
        {{"RA=/nonexistent/ra"},
         {},
         "! ERROR ALLOCATING /NONEXISTENT/RA\\CONFIG.RA",
         "the directory /nonexistent does not exist; " + setRa},
        {{Ra()},
         {},
         "! TREVLN!.CTL MISSING",
         "no TREVLN!.CTL in @DIR@ (the current directory) nor in @DIR@ (RA): put the door's "
         "control file in one of them",
         nullptr},
        {{Ra()},
         {},
         "SubWindow OUT OF RANGE!",
         "in @DIR@/TREVLN!.CTL: no line sets SubWindow=; SubWindow= must be 2 to 20; line 1 "
         "\"Subwindow=4\": no key the door knows (keys are case-sensitive: SubWindow=)",
         "Subwindow=4\r\nAddsWindow=4\r\n"},
        {{Ra()},
         {},
         "MainX COORDINATE OUT OF RANGE!",
         "in @DIR@/TREVLN!.CTL: line 3 sets MainX=l2, which is not a number (0 taken); MainX= "
         "must be 1 to 56",
         "SubWindow=4\r\nAddsWindow=4\r\nMainX=l2\r\n"},
        {{Ra()},
         {},
         "AddsY COORDINATE OUT OF RANGE!",
         "in @DIR@/TREVLN!.CTL: line 3 sets AddsY=4; AddsY= must be 1 to 3 (23 less "
         "AddsWindow=20)",
         "SubWindow=4\r\nAddsWindow=20\r\nAddsY=4\r\n"},
        {{Ra()},
         {},
         "AnimateRight and AnimateLeft MUST HAVE SAME LENGTH!",
         "in @DIR@/TREVLN!.CTL: line 3 sets AnimateRight=>> (2 frames), no line sets "
         "AnimateLeft= (0 frames); give both the same number of characters; line 4 "
         "\"AnimateLft=<<\": no key the door knows (did you mean AnimateLeft=?)",
         "SubWindow=4\r\nAddsWindow=4\r\nAnimateRight=>>\r\nAnimateLft=<<\r\n"},
        {{Ra()},
         {},
         noMain,
         noMainLine + "; line 3 \"MAIN=Bye *LOGOUT\": no \"#\" between the label and the "
                      "action, so no entry is taken",
         "SubWindow=4\r\nAddsWindow=4\r\nMAIN=Bye *LOGOUT\r\n"},
    };
    for (const auto& c : cases) {
        // All cases share one node directory. Without this the case with no control file would
        // find the one left by the case before it.
        std::filesystem::remove(Bbs.PathOf("TREVLN!.CTL"));
        if (c.ControlFile != nullptr) {
            Bbs.WriteText("TREVLN!.CTL", c.ControlFile);
        }
        std::string detail = c.Detail;
        // Replaces every placeholder, as the missing control file's detail names the directory
        // twice. The 5 is the length of "@DIR@".
        for (auto at = detail.find("@DIR@"); at != std::string::npos; at = detail.find("@DIR@")) {
            detail.replace(at, 5, Bbs.Dir());
        }
        const auto r = Door(c.Args, c.Env);
        EXPECT_EQ(r.ExitCode, 1) << c.Row1;
        EXPECT_EQ(r.Stdout, "") << "nothing may reach the caller's side";
        // Run by hand without a log, the message is not lost with the unseen local screen.
        EXPECT_EQ(r.Stderr, "trevolan: " + c.Row1 + " - " + detail + " (exit code 1)\n");
        const auto lines = DumpLines();
        // One header, 25 text rows and 25 attribute rows make 51 lines. Stopping here on a shorter
        // dump keeps the indexing below within the vector.
        ASSERT_GE(lines.size(), 51U);
        EXPECT_EQ(lines[0].substr(0, 12), "screen 80x25");
        // Below any notice of the reading, the message and the Errorlevel line in light red.
        const auto errorlevel = std::find(lines.begin() + 2, lines.begin() + 26, "Errorlevel 1");
        // The end of the searched range means "not found". The search starts at index 2, so the
        // line above a hit is at least screen row 1 and never the header.
        ASSERT_NE(errorlevel, lines.begin() + 26) << c.Row1;
        // The message stands directly above the Errorlevel line: with that at index 2, row is 1
        // and its attributes are at index 26.
        const auto row = errorlevel - lines.begin() - 1;
        EXPECT_EQ(lines[static_cast<std::size_t>(row)], c.Row1);
        // Two hex digits per cell, so four characters cover the message's first two cells, both
        // light red on black (0C).
        EXPECT_EQ(lines[static_cast<std::size_t>(row + 25)].substr(0, 4), "0C0C");
    }
}

// With a caller on line the door opens the link it was given and talks to the caller there.
TEST_F(StartUpBinary, ACallerOnLineIsReachedThroughTheLink) {
    StandardNode();
    // Replaces the standard EXITINFO.BBS: a baud rate other than 0 puts a caller on line, and
    // ansi=0 goes with the plain text expected below.
    MakeFile({"create", "EXITINFO.BBS", "name=Joe Caller", "location=Springfield", "ansi=0",
              "baud=38400", "minutes=45", "menu1=MAIN", "menudepth=1"});
    // The added MAIN= line, with its "#" between label and action, gets the run past the main menu
    // check, so it can end with exit code 0.
    Bbs.WriteText("TREVLN!.CTL",
                  std::string(support::MinimalControlFile) + "MAIN=Leave#*LOGOUT BYE.MNU\r\n");
    // Called directly because Door() fixes --link=none. With the stdio link, standard output is
    // the caller's side, so r.Stdout holds what the caller received.
    const auto r = RunProgram({::Door, "--link=stdio", "--local=none", "--delay-unit=0",
                               "--screen-dump=" + Bbs.PathOf("screen.txt")},
                              {Ra()}, Bbs.Dir());
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "\r\nGOOD BYE...\r\n");
    // The text begins with a line end, which moves it from row 1 to row 2 of the local screen.
    EXPECT_EQ(DumpLines()[2], "GOOD BYE...");
}

// CONFIG.RA is read as 6331 bytes. One byte short is a read error with exit code 100; one byte
// over is accepted, and the run gets as far as the main menu check.
TEST_F(StartUpBinary, ShortAndLongConfigFiles) {
    MakeFile({"create", "EXITINFO.BBS", "name=Joe", "location=There"});
    MakeFile({"create", "MODEM.RA"});
    Bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
    Bbs.WriteBytes("CONFIG.RA", std::vector<std::uint8_t>(6330, 0));
    EXPECT_EQ(Door({}, {Ra()}).ExitCode, 100);
    Bbs.WriteBytes("CONFIG.RA", std::vector<std::uint8_t>(6332, 0));
    const auto r = Door({}, {Ra()});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(DumpLines()[1], "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!");
}

TEST_F(StartUpBinary, AFailedRunSaysWhyOnStandardErrorUnlessALogOrTheCallerHasIt) {
    // The baud rate puts a caller on line, which the two stdio runs at the end depend on.
    MakeFile({"create", "EXITINFO.BBS", "name=Joe", "location=There", "baud=2400"});
    Bbs.WriteBytes("CONFIG.RA", std::vector<std::uint8_t>(10, 0));
    const auto shortRead = Door({}, {Ra()});
    EXPECT_EQ(shortRead.ExitCode, 100);
    EXPECT_EQ(shortRead.Stderr, "trevolan: I/O error 100 reading " + Bbs.PathOf("CONFIG.RA") +
                                    ": 10 of 6331 bytes (exit code 100)\n");

    // No byte of the message acts on the sysop's terminal.
    const auto escaped = Door({}, {"RA=/nonexistent/\x1b[2J"});
    // The ESC byte in RA must come out as the three UTF-8 bytes of a left arrow, its code page 437
    // glyph. rfind from position 0 tests only the start, leaving the advice after it open.
    EXPECT_EQ(escaped.Stderr.rfind(
                  "trevolan: ! ERROR ALLOCATING /NONEXISTENT/\xe2\x86\x90[2J\\CONFIG.RA - "
                  "the directory /nonexistent does not exist",
                  0),
              0U)
        << escaped.Stderr;

    // CONFIG.RA still has 10 bytes, so the same error occurs, but with a log open the message goes
    // there and standard error stays empty.
    const auto logged = Door({"--log=" + Bbs.PathOf("door.log")}, {Ra()});
    EXPECT_EQ(logged.ExitCode, 100);
    EXPECT_EQ(logged.Stderr, "");
    EXPECT_NE(support::ReadTextFile(Bbs.PathOf("door.log"))
                  .find("I/O error 100 reading " + Bbs.PathOf("CONFIG.RA") + ": 10 of 6331 bytes"),
              std::string::npos);

    // A caller on line on the descriptor standard error shares is never shown it; on another
    // descriptor the sysop is.
    MakeFile({"create", "CONFIG.RA"});
    // exec makes the door take the shell's place, so the exit code is the door's own. With
    // CONFIG.RA now whole, the run gets past the read error and fails later with 1 instead of 100.
    const std::string run =
        "exec " + ::Door + " --link=stdio --local=none --delay-unit=0 --idle-limit=0 </dev/null";
    // 2>&1 makes standard error a copy of the caller's descriptor, so a message written there
    // would turn up in Stdout.
    const auto shared = RunProgram({"/bin/sh", "-c", run + " 2>&1"}, {Ra()}, Bbs.Dir());
    EXPECT_EQ(shared.ExitCode, 1);
    EXPECT_EQ(shared.Stdout.find("trevolan:"), std::string::npos) << shared.Stdout;
    const auto apart = RunProgram({"/bin/sh", "-c", run}, {Ra()}, Bbs.Dir());
    EXPECT_EQ(apart.ExitCode, 1);
    EXPECT_EQ(apart.Stderr.rfind("trevolan: ", 0), 0U) << apart.Stderr;
}

TEST_F(StartUpBinary, MissingExitInfoIsReportedAndNothingIsWritten) {
    MakeFile({"create", "CONFIG.RA"});
    const auto r = Door({}, {Ra()});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(DumpLines()[1], "! EXITINFO.BBS NOT FOUND");
    // Looking for the file must not create it: an empty one left behind would hide the real cause
    // on the next start.
    EXPECT_FALSE(Bbs.Exists("EXITINFO.BBS"));
}

// The door carries its C++ and terminal libraries inside but uses the host's C library, whose
// name service turns a tcp: host name into an address.
TEST_F(StartUpBinary, TheBuiltDoorResolvesTcpHostNames) {
    StandardNode();
    std::string error;
    // Port 0 lets the system choose a free port, which getsockname then reports. The listener has
    // to exist before the door starts, since RunProgram returns only when the door has ended.
    const int listener = posix::ListenForCaller("127.0.0.1", 0, error);
    ASSERT_GE(listener, 0) << error;
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    void* raw = &bound;
    ASSERT_EQ(getsockname(listener, static_cast<sockaddr*>(raw), &size), 0);
    const int port = ntohs(bound.sin_port);
    const auto r =
        RunProgram({::Door, "--link=tcp:localhost:" + std::to_string(port), "--local=none",
                    "--delay-unit=0", "--screen-dump=" + Bbs.PathOf("screen.txt")},
                   {Ra()}, Bbs.Dir());
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("cannot"), std::string::npos) << r.Stderr;
    EXPECT_EQ(DumpLines()[1], "NO MAIN MENU DEFINED! CHECK THE MAIN= LINES IN THE CTL-FILE!");
    // The connection waits in the listener's queue, however short the door's run was.
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    // The listener no longer blocks, so without a waiting connection this returns -1 at once
    // instead of hanging the test. The check after it is an EXPECT, so the listener is still
    // closed on failure.
    const int bridge = accept(listener, nullptr, nullptr);
    EXPECT_GE(bridge, 0) << "the door never connected";
    if (bridge >= 0) {
        close(bridge);
    }
    close(listener);
}

TEST_F(StartUpBinary, BadSettingsStopBeforeAnythingIsSent) {
    StandardNode();
    // Each argument is wrong by itself and passed alone. The run must end with code 1, nothing on
    // the caller's side and exactly one line on standard error.
    for (const std::string arg : {"--link=pigeon", "--delay-unit=x", "--local=window", "--nope"}) {
        const auto r = RunProgram({::Door, arg}, {Ra()}, Bbs.Dir());
        EXPECT_EQ(r.ExitCode, 1) << arg;
        EXPECT_EQ(r.Stdout, "") << arg;
        EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << r.Stderr;
    }
    // Help needs neither RA nor any host file: the environment is empty and the node directory is
    // not set up.
    const auto help = RunProgram({::Door, "--help"}, {}, Bbs.Dir());
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Stdout.find("--link=LINK"), std::string::npos);
    EXPECT_EQ(RunProgram({::Door, "--version"}, {}, Bbs.Dir()).Stdout, "trevolan 0.1.0\n");
}

TEST_F(StartUpBinary, TheHostFileToolDumpsWhatItMade) {
    StandardNode();
    const auto r = RunProgram({HostFile, "dump", "EXITINFO.BBS"}, {}, Bbs.Dir());
    ASSERT_EQ(r.ExitCode, 0);
    // Values given to create must come back from dump. The line end in the pattern makes the whole
    // value count: minutes=450 would not match.
    EXPECT_NE(r.Stdout.find("name=Joe Caller\n"), std::string::npos);
    EXPECT_NE(r.Stdout.find("minutes=45\n"), std::string::npos);
    EXPECT_NE(r.Stdout.find("menu1=MAIN\n"), std::string::npos);
    // StandardNode has already made a MODEM.RA. It has to go first, or the last check could not
    // tell that the refused create wrote nothing.
    std::filesystem::remove(Bbs.PathOf("MODEM.RA"));
    const auto bad = RunProgram({HostFile, "create", "MODEM.RA", "speed=fast"}, {}, Bbs.Dir());
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_NE(bad.Stderr.find("speed"), std::string::npos);
    EXPECT_FALSE(Bbs.Exists("MODEM.RA"));
}

} // namespace
