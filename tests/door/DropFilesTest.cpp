/*
 * Checks how the door learns who its caller is from the drop file a host leaves, in three stages.
 * Literal texts and fixture files go straight to ParseDropFile, and the DropFileDetails that come
 * back are compared field by field. The lookup tests then put files into the Bbs directory and ask
 * which one is picked and whether it names a usable link. The session tests run InitDoorSession
 * and look at what reached Session, the user record and the log. Environment and files have to be
 * in place before that call, because the reading happens inside it.
 */
#include "door/DropFiles.h"

#include "app/Settings.h"
#include "app/StartUp.h"
#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/ExitInfo.h"
#include "door/Session.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace door;
using base::Get;

// The span only looks into the string and owns nothing, so the string has to outlive the parse.
// The callers pass named strings or fields of the case for that reason.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lines joined with the line end given.
std::string Lines(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
    // The last line gets its end too, so a text built here finishes with a line end and not with
    // an open line.
    std::string text;
    for (const auto& line : lines) {
        text += line + end;
    }
    return text;
}

std::string Door32(const std::string& end = "\r\n") {
    return Lines(
        {"2", "7", "38400", "Synchronet 3.19", "12", "Joe Caller", "Joey", "20", "45", "1", "3"},
        end);
}

std::string DoorSys52() {
    std::initializer_list<std::string> lines = {
        "COM1:",     "19200",     "8",        "2",     "19200", "Y",      "N",    "Y",
        "Y",         "Ann Smith", "Oslo, NO", "555",   "555",   "secret", "30",   "12",
        "01/01/99",  "1800",      "30",       "GR",    "40",    "Y",      "",     "",
        "12/31/99",  "7",         "Z",        "0",     "0",     "0",      "9999", "01/01/70",
        "C:\\BBS\\", "C:\\BBS\\", "Sysop",    "Annie",
    };
    return Lines(lines);
}

// An input and the details it must give. The cases fill it by position, so a new member in the
// middle shifts the values after it. An empty optional demands that the parser leave that field
// unset, which is not the same as 0 or false.
struct ParseCase {
    std::string Name;
    DropFileKind Kind;
    std::string Text;
    std::string ExpectName, ExpectHandle, ExpectLocation;
    // 0 stands for a local caller and wins over the speed line: comm type 0 beside 38400, or COM0
    // beside "9600 BAUD,N,8,1", both give 0. For a remote DORINFO caller the number before " BAUD"
    // counts, so "38400 BAUD,N,8,1" gives 38400. A speed that isn't a number, as in "abc
    // BAUD,N,8,1", leaves it unset.
    std::optional<std::uint32_t> Speed;
    // Minutes are held in 16 bits: 70000 is cut to 65535 and its line is still reported. CHAIN.TXT
    // counts seconds, so 2700.50 becomes 45 minutes and 86220 becomes 86220 / 60 = 1437. A
    // negative security such as -3 is reported and left unset.
    std::optional<std::uint16_t> Security, Minutes, ScreenLength;
    // In DOOR32.SYS terminal type 1 gives ANSI alone, 2 gives ANSI and Avatar, and 9 is reported
    // with both left unset. In DORINFO both 1 and 2 mean ANSI without Avatar, so the same digit
    // reads differently by kind.
    std::optional<bool> Ansi, Avatar;
    std::vector<int> ProblemLines;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.Name;
}

class ParseDropFileTest : public ::testing::TestWithParam<ParseCase> {};

// Runs one text through the parser and compares the optionals whole, so a field that should be
// unset fails if it comes back as 0 or false.
TEST_P(ParseDropFileTest, TakesTheSoundFieldsAndNamesTheRest) {
    const auto& c = GetParam();
    const DropFileDetails d = ParseDropFile(c.Kind, Bytes(c.Text));
    EXPECT_EQ(d.Name, c.ExpectName);
    EXPECT_EQ(d.Handle, c.ExpectHandle);
    EXPECT_EQ(d.Location, c.ExpectLocation);
    EXPECT_EQ(d.Speed, c.Speed);
    EXPECT_EQ(d.Security, c.Security);
    EXPECT_EQ(d.MinutesLeft, c.Minutes);
    EXPECT_EQ(d.ScreenLength, c.ScreenLength);
    EXPECT_EQ(d.Ansi, c.Ansi);
    EXPECT_EQ(d.Avatar, c.Avatar);
    std::vector<int> lines;
    for (const auto& p : d.Problems) {
        lines.push_back(p.Line);
        // A problem's text may quote the bad line, and the log shows such texts. An escape or line
        // end let through could act on a terminal or split a log line, so the message must hold
        // none of the three.
        EXPECT_EQ(p.What.find_first_of("\x1b\r\n"), std::string::npos) << p.What;
    }
    EXPECT_EQ(lines, c.ProblemLines);
}

const std::string LongName(500, 'N');

// Door32 appears with CR LF, LF and CR line ends and must read the same each time. In
// Door32BadLines the name "A\x1b[2JB\x07" loses its two control characters and stays as "A[2JB",
// without counting as a problem. ChainTxtLocal has "KB" where the speed belongs, yet reports
// nothing, because a local caller's speed is 0 without that line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseDropFileTest,
    ::testing::Values(
        ParseCase{"Door32",
                  DropFileKind::Door32,
                  Door32(),
                  "Joe Caller",
                  "Joey",
                  "",
                  38400,
                  20,
                  45,
                  std::nullopt,
                  true,
                  false,
                  {}},
        ParseCase{"Door32LfOnly",
                  DropFileKind::Door32,
                  Door32("\n"),
                  "Joe Caller",
                  "Joey",
                  "",
                  38400,
                  20,
                  45,
                  std::nullopt,
                  true,
                  false,
                  {}},
        ParseCase{"Door32CrOnly",
                  DropFileKind::Door32,
                  Door32("\r"),
                  "Joe Caller",
                  "Joey",
                  "",
                  38400,
                  20,
                  45,
                  std::nullopt,
                  true,
                  false,
                  {}},
        // A local comm type makes the session local whatever the speed line says.
        ParseCase{"Door32LocalAvatar",
                  DropFileKind::Door32,
                  Lines({"0", "0", "38400", "x", "1", "", "Zed", "5", "70000", "2"}),
                  "Zed",
                  "Zed",
                  "",
                  0,
                  5,
                  65535,
                  std::nullopt,
                  true,
                  true,
                  {9}},
        ParseCase{"Door32BadLines",
                  DropFileKind::Door32,
                  Lines({"7", "x", "fast", "", "", "A\x1b[2JB\x07", "", "-3", "45", "9"}),
                  "A[2JB",
                  "",
                  "",
                  std::nullopt,
                  std::nullopt,
                  45,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {1, 2, 3, 8, 10}},
        ParseCase{"DoorSys52",
                  DropFileKind::DoorSys,
                  DoorSys52(),
                  "Ann Smith",
                  "Annie",
                  "Oslo, NO",
                  19200,
                  30,
                  30,
                  40,
                  true,
                  false,
                  {}},
        ParseCase{"DoorSys31Local",
                  DropFileKind::DoorSys,
                  Lines({"COM0:", "0", "8", "1",  "N", "Y", "N",   "Y",  "Y",  "Bob", "Here",
                         "",      "",  "",  "10", "1", "",  "600", "10", "NG", "23"}),
                  "Bob",
                  "",
                  "Here",
                  0,
                  10,
                  10,
                  23,
                  false,
                  false,
                  {}},
        // Three lines: the port and speed are read, the rest keeps its defaults.
        ParseCase{"DoorSysThreeLines",
                  DropFileKind::DoorSys,
                  Lines({"COM2:", "2400", "8"}),
                  "",
                  "",
                  "",
                  2400,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {}},
        ParseCase{"DoorSysBadGraphics",
                  DropFileKind::DoorSys,
                  Lines({"LPT1", "2400", "", "", "", "", "", "", "",    LongName, "",
                         "",     "",     "", "", "", "", "", "", "RIP", "0"}),
                  LongName.substr(0, 255),
                  "",
                  "",
                  2400,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {1, 15, 19, 20, 21}},
        ParseCase{"DorInfo",
                  DropFileKind::DorInfo,
                  Lines({"My BBS", "Sys", "Op", "COM1", "38400 BAUD,N,8,1", "0", "JOE", "CALLER",
                         "Springfield", "1", "20", "45", "-1"}),
                  "JOE CALLER",
                  "",
                  "Springfield",
                  38400,
                  20,
                  45,
                  std::nullopt,
                  true,
                  false,
                  {}},
        ParseCase{"DorInfoBadSpeed",
                  DropFileKind::DorInfo,
                  Lines({"My BBS", "Sys", "Op", "COM1", "abc BAUD,N,8,1", "0", "ANN", "", "There",
                         "2", "20", "45"}),
                  "ANN",
                  "",
                  "There",
                  std::nullopt,
                  20,
                  45,
                  std::nullopt,
                  true,
                  false,
                  {5}},
        ParseCase{"DorInfoLocal",
                  DropFileKind::DorInfo,
                  Lines({"B", "S", "O", "COM0", "9600 BAUD,N,8,1", "0", "ANN", "LEE", "X", "0",
                         "20", "45"}),
                  "ANN LEE",
                  "",
                  "X",
                  0,
                  20,
                  45,
                  std::nullopt,
                  false,
                  false,
                  {}},
        ParseCase{"ChainTxt",
                  DropFileKind::ChainTxt,
                  Lines({"27",       "EDITOR",  "Bob Marx", "",    "25", "M",    "100",
                         "10/14/91", "80",      "25",       "255", "0",  "0",    "1",
                         "1",        "2700.50", "G",        "D",   "L",  "2400", "1"}),
                  "Bob Marx",
                  "EDITOR",
                  "",
                  2400,
                  255,
                  45,
                  25,
                  true,
                  false,
                  {}},
        ParseCase{"ChainTxtLocal",
                  DropFileKind::ChainTxt,
                  Lines({"1", "SYSOP", "",  "",  "",      "", "", "", "80", "50", "255",
                         "1", "1",     "0", "0", "86220", "", "", "", "KB", "0"}),
                  "SYSOP",
                  "SYSOP",
                  "",
                  0,
                  255,
                  1437,
                  50,
                  false,
                  false,
                  {}}),
    [](const auto& p) { return p.param.Name; });

// Each drop file as a host writes it (tests/data/hosts, from the host's own writer), read as
// the host means it.
struct HostForm {
    // Path below tests/data/hosts. Its last part also picks the parser through DropFileKindOf, so
    // a fixture has to keep the file name the host gives it.
    const char* File;
    std::string Name;
    std::optional<std::uint32_t> Speed;
    std::optional<std::uint16_t> Minutes;
    // Unset for the DOOR32.SYS and DORINFO fixtures, as the session then has to find the length
    // elsewhere; TheScreenLengthFollowsTheCallersTerminal covers that.
    std::optional<std::uint16_t> ScreenLength;
    std::optional<bool> Ansi;
    // A plain bool, since the test treats a field left unset and one set to false alike.
    bool Rip;
    // The link the file names: comm type and descriptor.
    std::optional<int> CommType;
    // Unset differs from 0: one standard I/O fixture names no descriptor, while others with comm
    // type 0 do give descriptor 0. Kinds that carry no link leave both fields empty.
    std::optional<int> CommHandle;
};

void PrintTo(const HostForm& f, std::ostream* os) {
    *os << f.File;
}

// Read in binary so that line ends and bytes above 0x7F arrive as the host wrote them. A file that
// can't be opened gives an empty vector and no error, so HostDropFile checks for that before it
// parses.
std::vector<std::uint8_t> Fixture(const std::string& name) {
    std::ifstream in(std::string(TREVOLAN_SOURCE_DIR) + "/tests/data/hosts/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostDropFile : public ::testing::TestWithParam<HostForm> {};

// A fixture passes only when it gives no problems at all. Text that a real host writes must not be
// reported as bad, even where its form is unusual.
TEST_P(HostDropFile, ReadsAsTheHostMeansIt) {
    const HostForm& f = GetParam();
    const auto bytes = Fixture(f.File);
    ASSERT_FALSE(bytes.empty()) << f.File;
    const auto kind = DropFileKindOf(f.File);
    // Has to stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(kind);
    const DropFileDetails d = ParseDropFile(*kind, bytes);
    EXPECT_EQ(d.Name, f.Name);
    EXPECT_EQ(d.Speed, f.Speed);
    EXPECT_EQ(d.MinutesLeft, f.Minutes);
    EXPECT_EQ(d.ScreenLength, f.ScreenLength);
    EXPECT_EQ(d.Ansi, f.Ansi);
    EXPECT_EQ(d.Rip.value_or(false), f.Rip);
    EXPECT_EQ(d.CommType, f.CommType);
    EXPECT_EQ(d.CommHandle, f.CommHandle);
    for (const auto& p : d.Problems) {
        // Each problem fails on its own with line and text, which says more than a wrong count
        // would.
        ADD_FAILURE() << "line " << p.Line << ": " << p.What;
    }
    EXPECT_FALSE(d.Broken);
}

// The values after the file are name, speed, minutes, screen length, ANSI, RIP, comm type and
// descriptor. The first entry thus expects 115200, 45 minutes, no screen length, ANSI without RIP,
// comm type 2 and descriptor 3. An empty pair of braces asks for an unset field: the second
// Magicka file gives a speed but no name, minutes, length or ANSI answer.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostDropFile,
    ::testing::Values(
        HostForm{
            "synchronet-3.22a/socket/DOOR32.SYS", "Joe Caller", 115200, 45, {}, true, false, 2, 3},
        // Standard I/O: no descriptor.
        HostForm{"synchronet-3.22a/stdio/DOOR32.SYS", "Joe Caller", 0, 45, {}, true, false, 0, {}},
        // The 31-line form, blank lines after it, and 7E for an ASCII caller.
        HostForm{"synchronet-3.22a/DOOR.SYS", "Joe Caller", 0, 45, 24, false, false, {}, {}},
        HostForm{"synchronet-3.22a/CHAIN.TXT", "JOE CALLER", 38400, 45, 24, true, false, {}, {}},
        HostForm{"enigma-0.5.0-beta/door32.sys", "Eve Online", 115200, 546, {}, true, false, 2, {}},
        HostForm{"enigma-0.5.0-beta/DOOR.SYS", "Eve Online", 57600, 256, 40, true, false, {}, {}},
        // One name on both lines, a bare speed, 2 for ANSI colour.
        HostForm{"enigma-0.5.0-beta/DORINFO1.DEF", "eve", 57600, 546, {}, true, false, {}, {}},
        HostForm{
            "maximus-ng-2026.03/node01/door32.sys", "Max Power", 38400, 45, {}, true, false, 2, 3},
        HostForm{"maximus-ng-2026.03/ascii/door32.sys", "Max Power", 0, 45, {}, false, false, 0, 0},
        HostForm{
            "maximus-ng-2026.03/node01/Door.Sys", "Max Power", 38400, 45, 24, true, false, {}, {}},
        HostForm{"maximus-ng-2026.03/node01/Dorinfo1.Def",
                 "MAX POWER",
                 38400,
                 45,
                 {},
                 true,
                 false,
                 {},
                 {}},
        // Seconds left, on a line ending in ".00".
        HostForm{"wwiv-5.9.0/temp1/chain.txt", "Will Iv", 38400, 45, 25, true, false, {}, {}},
        HostForm{"wwiv-5.9.0/local/chain.txt", "Will Iv", 0, 45, 25, true, false, {}, {}},
        // Seconds here too, and comm type 0 beside the socket.
        HostForm{"wwiv-5.9.0/temp1/door32.sys", "Will Iv", 0, 45, {}, true, false, 0, 3},
        HostForm{"wwiv-5.9.0/temp1/door.sys", "Will Iv", 38400, 45, 25, true, false, {}, {}},
        HostForm{"wwiv-5.9.0/temp1/dorinfo1.def", "Will Iv", 38400, 45, {}, true, false, {}, {}},
        HostForm{"vision3-2026.03/DOOR.SYS", "Vic Vision", 38400, 255, 40, true, false, {}, {}},
        HostForm{"vision3-2026.03/DOOR32.SYS", "Vic Vision", 0, 45, {}, true, false, 0, 0},
        HostForm{"elebbs-0.11.b1/door.sys", "Ele Caller", 38400, 45, 24, true, false, {}, {}},
        // BAUD-R for an error-free line, 3 for RIP.
        HostForm{"elebbs-0.11.b1/dorinfo1.def", "ELE CALLER", 38400, 45, {}, true, true, {}, {}},
        HostForm{"elebbs-0.11.b1/door32.sys", "Ele Caller", 38400, 45, {}, true, false, 2, 3},
        HostForm{"magicka-0.9/node1/door32.sys", "Mag Ick", 38400, 45, {}, true, false, 2, 3},
        HostForm{"magicka-0.9/node1/door.sys", "", 38400, {}, {}, {}, false, {}, {}},
        HostForm{"envy-unverified/tmp/1/door32.sys", "Ned Envy", 0, 45, {}, true, false, 0, 5},
        HostForm{"bbsdev-1.0/socket/BBSDEV.DRP", "Sam Socket", {}, {}, 30, true, true, 2, 3},
        HostForm{"bbsdev-1.0/stdio/BBSDEV.DRP", "Zo\x89", {}, {}, 50, true, false, {}, {}}),
    [](const auto& p) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, and names
        // must be unique within the suite. The whole path is used because file names such as
        // door32.sys occur under several hosts. The cast is needed because isalnum is undefined
        // for a negative char.
        std::string name;
        for (const char c : std::string(p.param.File)) {
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
        }
        return name;
    });

TEST(BbsDevDrp, TheRestOfItsLines) {
    const auto stdio = ParseDropFile(DropFileKind::BbsDev, Fixture("bbsdev-1.0/stdio/BBSDEV.DRP"));
    // This form of the file has no comm type to compare, so the standard streams are told by a
    // flag of their own.
    EXPECT_TRUE(stdio.OnStandardStreams);
    EXPECT_EQ(stdio.CallerCharset, platform::Charset::Utf8);
    // 2026-12-25T23:45:00Z
    EXPECT_EQ(stdio.LogoffAt, 1798242300);
    // The time left is 45 minutes and 30 seconds, and the part minute is dropped. The next line
    // asks ten seconds after the logoff time and expects 0, not a negative or wrapped count.
    EXPECT_EQ(MinutesUntil(1798242300, 1798242300 - 45 * 60 - 30), 45);
    EXPECT_EQ(MinutesUntil(1798242300, 1798242300 + 10), 0);
    // The key the host knows the caller by stays out of the log.
    ASSERT_EQ(stdio.Shown.size(), 19U);
    EXPECT_EQ(stdio.Shown[3], "Zo\x89");
    EXPECT_EQ(stdio.Shown[4], "(not logged)");
    const auto socket =
        ParseDropFile(DropFileKind::BbsDev, Fixture("bbsdev-1.0/socket/BBSDEV.DRP"));
    EXPECT_EQ(socket.CallerCharset, platform::Charset::Cp437);
    // No logoff time is an answer of its own here: 0 would read as a moment long past and leave
    // the caller no minutes.
    EXPECT_EQ(socket.LogoffAt, std::nullopt);
}

TEST(BbsDevDrp, AFileThatBreaksTheFormatSaysWhere) {
    // A sound file of 19 lines, from which each case below breaks one thing. The cases cut it by
    // searching for "80" and for the line end before "Al", and by the offset 20, so changing the
    // first six lines moves those cuts.
    const std::string good =
        Lines({"1.0", "local", "", "Al", "k", "80", "24", "N", "N", "", "2026-12-25T23:45:00+01:00",
               "", "", "", "", "", "1", "1", "N"});
    struct Case {
        std::string Text;
        int Line;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" + good, 1},
        {"2.0" + good.substr(3), 1},
        {good.substr(0, good.find("80")), 6},
        {Lines({"1.0", "modem", ""}) + good.substr(good.find("\r\nAl") + 2), 2},
        {Lines({"1.0", "socket", "fd"}) + good.substr(good.find("\r\nAl") + 2), 3},
        {good.substr(0, 20) + "\xC3(" + good.substr(20), 5},
    };
    for (const auto& c : cases) {
        const auto d = ParseDropFile(DropFileKind::BbsDev, Bytes(c.Text));
        EXPECT_TRUE(d.Broken) << c.Text;
        // Must stop the test if the list is empty, since back() on an empty vector is undefined.
        ASSERT_FALSE(d.Problems.empty()) << c.Text;
        // The last problem is taken as the one that broke the file; sound lines before it may have
        // been reported too.
        EXPECT_EQ(d.Problems.back().Line, c.Line) << d.Problems.back().What;
    }
    const auto sound = ParseDropFile(DropFileKind::BbsDev, Bytes(good));
    EXPECT_FALSE(sound.Broken);
    EXPECT_TRUE(sound.Problems.empty());
    EXPECT_EQ(sound.CommType, 0);
    // 23:45 at +01:00 is 22:45 UTC, one hour before the 23:45Z of the stdio fixture.
    EXPECT_EQ(sound.LogoffAt, 1798242300 - 3600);
    EXPECT_EQ(sound.Ansi, false);
    // A bad time or character set is a bad field, not a broken file.
    std::string badTime = good;
    // 25 is the full length of the time text, offset included, so nothing of it stays behind
    // "tomorrow".
    badTime.replace(badTime.find("2026-12-25T23:45:00+01:00"), 25, "tomorrow");
    const auto field = ParseDropFile(DropFileKind::BbsDev, Bytes(badTime));
    EXPECT_FALSE(field.Broken);
    ASSERT_EQ(field.Problems.size(), 1U);
    EXPECT_EQ(field.Problems[0].Line, 11);
}

// Both slash directions are taken as path separators, whatever the platform. DORINFO needs a
// number, either before .DEF or as the extension, so DORINFO.DEF is no drop file.
TEST(DropFileKindOf, NamesInAnyCase) {
    EXPECT_EQ(DropFileKindOf("door32.sys"), DropFileKind::Door32);
    EXPECT_EQ(DropFileKindOf("/srv/bbs/node1/DOOR.SYS"), DropFileKind::DoorSys);
    EXPECT_EQ(DropFileKindOf("C:\\NODE1\\dorinfo3.def"), DropFileKind::DorInfo);
    EXPECT_EQ(DropFileKindOf("DORINFO.12"), DropFileKind::DorInfo);
    EXPECT_EQ(DropFileKindOf("Chain.Txt"), DropFileKind::ChainTxt);
    EXPECT_EQ(DropFileKindOf("DORINFO.DEF"), std::nullopt);
    EXPECT_EQ(DropFileKindOf("EXITINFO.BBS"), std::nullopt);
}

class DropFileLookup : public support::DoorTest {};

// Each new file outranks those already there, so the files are added from the lowest rank to the
// highest and none has to be removed. That gives the order door32.sys, door.sys, dorinfo1.def,
// another dorinfo number, DORINFO.2, chain.txt. The result carries the spelling on disk, as
// "Door.Sys" shows.
TEST_F(DropFileLookup, TriesEachKindInTurnWithoutRegardToCase) {
    EXPECT_EQ(FindDropFile(*Files, ""), std::nullopt);
    Bbs.WriteText("chain.txt", "1\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "chain.txt");
    Bbs.WriteText("DORINFO.2", "x\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "DORINFO.2");
    Bbs.WriteText("dorinfo4.def", "x\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "dorinfo4.def");
    Bbs.WriteText("DORINFO1.DEF", "x\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "DORINFO1.DEF");
    Bbs.WriteText("Door.Sys", "COM0:\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "Door.Sys");
    Bbs.WriteText("door32.sys", "0\r\n");
    EXPECT_EQ(FindDropFile(*Files, ""), "door32.sys");
}

TEST_F(DropFileLookup, TheSettingNamesAFileOrADirectory) {
    // Stands in the main directory so that the "nowhere" and "node2" checks mean something: a
    // setting that leads to no drop file gives nothing and does not fall back to this one.
    Bbs.WriteText("DOOR32.SYS", Door32());
    Bbs.WriteText("node2/temp/door.sys", DoorSys52());
    Bbs.WriteText("drops/node7.drop", DoorSys52());
    EXPECT_EQ(FindDropFile(*Files, "node2/temp"), "node2/temp/door.sys");
    // The directory comes back as the setting spells it, with its own closing separator, and only
    // the file name is taken from disk.
    EXPECT_EQ(FindDropFile(*Files, "NODE2\\TEMP\\"), "NODE2\\TEMP\\door.sys");
    EXPECT_EQ(FindDropFile(*Files, Bbs.PathOf("node2/temp")), Bbs.PathOf("node2/temp/door.sys"));
    EXPECT_EQ(FindDropFile(*Files, "nowhere"), std::nullopt);
    // node2 holds a drop file only in its temp directory, and the search does not go down into it.
    EXPECT_EQ(FindDropFile(*Files, "node2"), std::nullopt);
    // A file of another name is known by its first lines.
    const auto details = ReadDropFile(*Files, "drops/node7.drop");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->Kind, DropFileKind::DoorSys);
    EXPECT_EQ(details->Name, "Ann Smith");
}

TEST_F(DropFileLookup, AHugeFileIsReadOnlyAsFarAsADropFileGoes) {
    std::string text = Door32();
    text.resize(10 * 1024 * 1024, 'x');
    Bbs.WriteText("DOOR32.SYS", text);
    const auto details = ReadDropFile(*Files, "");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->Name, "Joe Caller");
    EXPECT_EQ(details->Lines, 12);
}

TEST_F(DropFileLookup, TheLinkComesFromADoor32NamingATelnetSocket) {
    Bbs.WriteText("door32.sys", Door32());
    // Stands in for asking the system whether a descriptor is open, so the test needs no real
    // socket.
    const auto open = [](int fd) { return fd == 7; };
    const auto link = DropFileLink(*Files, "", "", open);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Kind, platform::LinkKind::Door32);
    EXPECT_EQ(link->Path, Bbs.PathOf("door32.sys"));
    // A descriptor the host did not hand over leaves the link as it was.
    EXPECT_EQ(DropFileLink(*Files, "", "", [](int) { return false; }), std::nullopt);
    Bbs.WriteText("door32.sys", Lines({"0", "0", "0"}));
    EXPECT_EQ(DropFileLink(*Files, "", "", open), std::nullopt);
    // Has to go first, as door32.sys outranks DOOR.SYS and would be read again. DOOR.SYS itself
    // names no descriptor, so it can't give a link.
    std::filesystem::remove(Bbs.PathOf("door32.sys"));
    Bbs.WriteText("DOOR.SYS", DoorSys52());
    EXPECT_EQ(DropFileLink(*Files, "", "", open), std::nullopt);
}

TEST_F(DropFileLookup, ABbsDevDrpNamingASocketGivesItAsATelnetLink) {
    const auto socket = Fixture("bbsdev-1.0/socket/BBSDEV.DRP");
    Bbs.WriteText("host/BBSDEV.DRP", std::string(socket.begin(), socket.end()));
    Bbs.WriteText("door32.sys", Door32());
    // Both descriptors count as open, so the choice of 3 over 7 can only come from the order of
    // the files.
    const auto open = [](int fd) { return fd == 3 || fd == 7; };
    const auto link = DropFileLink(*Files, "", Bbs.PathOf("host/BBSDEV.DRP"), open);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Kind, platform::LinkKind::Telnet);
    EXPECT_EQ(link->Descriptor, 3);
    EXPECT_EQ(link->Text, "telnet:3");
    // Broken, it is passed over for the DOOR32.SYS beside the door.
    const auto broken = Fixture("bbsdev-1.0/broken/BBSDEV.DRP");
    Bbs.WriteText("host/BBSDEV.DRP", std::string(broken.begin(), broken.end()));
    const auto door32 = DropFileLink(*Files, "", Bbs.PathOf("host/BBSDEV.DRP"), open);
    ASSERT_TRUE(door32);
    EXPECT_EQ(door32->Kind, platform::LinkKind::Door32);
    // The broken file is kept in PassedOver with its problems, so the log can name the line, while
    // Used holds the file that was read in its place.
    const auto reading = ReadDropFiles(*Files, "", Bbs.PathOf("host/BBSDEV.DRP"));
    ASSERT_EQ(reading.PassedOver.size(), 1U);
    EXPECT_EQ(reading.PassedOver[0].Problems.back().Line, 2);
    ASSERT_TRUE(reading.Used);
    EXPECT_EQ(reading.Used->Kind, DropFileKind::Door32);
    // One that is not there is passed over too.
    EXPECT_EQ(ReadDropFiles(*Files, "", Bbs.PathOf("host/none.drp")).PassedOver.size(), 1U);
}

struct SpeedCase {
    std::optional<std::uint32_t> Speed;
    std::optional<int> CommType;
    bool LinkGiven;
    std::uint16_t Expected;
};

// The session's speed has 16 bits, so 115200 becomes 65535. A speed of 0 means local only when the
// comm type is 0 and no link was given; with comm type 2 or a given link the caller is remote and
// gets 38400. With no speed and no link the result is 0.
TEST(CallerSpeed, AHostsLocalIsAHintTheLinkOverrules) {
    const SpeedCase cases[] = {
        {38400, 2, false, 38400}, {115200, 2, false, 65535}, {0, 2, false, 38400},
        {0, 0, false, 0},         {0, 0, true, 38400},       {std::nullopt, {}, false, 0},
        {2400, {}, false, 2400},
    };
    for (const auto& c : cases) {
        DropFileDetails d;
        d.Speed = c.Speed;
        d.CommType = c.CommType;
        EXPECT_EQ(CallerSpeed(d, c.LinkGiven), c.Expected);
    }
}

class TakeDropFileTest : public support::DoorTest {
protected:
    // Reads everything afresh, so a test can change a file or an option and call it again.
    // InitDoorSession goes before LoadSettings because it sets up the session that the settings
    // are loaded into.
    void Start() {
        Bbs.WriteText("TREVLN!.CTL", support::MinimalControlFile);
        InitDoorSession();
        app::LoadSettings();
    }
};

// Follows one DOOR.SYS all the way into the session, then leaves the door and checks that no
// EXITINFO.BBS was made. Both spellings are looked for, since file names can differ by case.
TEST_F(TakeDropFileTest, TheCallerComesFromTheDropFileAndNothingIsWrittenBack) {
    SetEnvironment({"RA=" + Bbs.Dir()});
    // The 40-line caller would switch the local screen to 50 rows, clearing it.
    Bbs.Write("CONFIG.RA", {{"screenlines", "1"}});
    Bbs.WriteText("DOOR.SYS", DoorSys52());
    Start();
    // The notice has to be on row 1 still, which shows that the 40-line caller did not make the
    // local screen change its rows and clear.
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).substr(0, 24), "! EXITINFO.BBS NOT FOUND");
    EXPECT_EQ(Get(Session.User, UserField::Name), "Ann Smith");
    EXPECT_EQ(Get(Session.User, UserField::Handle), "Annie");
    EXPECT_EQ(Get(Session.User, UserField::Location), "Oslo, NO");
    EXPECT_EQ(Get(Session.User, UserField::Security), 30);
    EXPECT_EQ(Get(Session.User, UserField::ScreenLength), 40);
    EXPECT_EQ(Get(Session.User, UserField::Attribute), 8);
    EXPECT_EQ(Session.TimeLeft, 30);
    EXPECT_EQ(Session.ScreenLength, 40);
    EXPECT_EQ(Session.Baud, 19200);
    EXPECT_EQ(Session.Ansi, 1);
    EXPECT_EQ(Session.TextOnly, 0);
    app::LeaveToMenu("MAIN");
    EXPECT_FALSE(Bbs.Exists("EXITINFO.BBS"));
    EXPECT_FALSE(Bbs.Exists("exitinfo.bbs"));
}

TEST_F(TakeDropFileTest, AnExitInfoWinsOverAnyDropFile) {
    SetEnvironment({"RA=" + Bbs.Dir()});
    Bbs.StandardNode();
    Bbs.WriteText("DOOR32.SYS", Door32());
    Start();
    EXPECT_EQ(Get(Session.User, UserField::Name), "Joe Caller");
    // This is the check that tells the two sources apart. Name and minutes are the same in
    // Door32(), but DOOR32.SYS has no location.
    EXPECT_EQ(Get(Session.User, UserField::Location), "Springfield");
    EXPECT_EQ(Session.TimeLeft, 45);
    EXPECT_EQ(Session.ExitInfoMissing, 0);
}

TEST_F(TakeDropFileTest, ATextOnlyCallerWithNoDetailsKeepsTheDefaults) {
    SetEnvironment({"RA=" + Bbs.Dir()});
    Bbs.Write("CONFIG.RA", {});
    Bbs.WriteText("CHAIN.TXT",
                  Lines({"1", "", "", "", "", "", "", "", "80", "x", "", "", "", "0"}));
    Start();
    EXPECT_EQ(Get(Session.User, UserField::Name), "Sysop");
    EXPECT_EQ(Get(Session.User, UserField::Security), 100);
    EXPECT_EQ(Session.TimeLeft, 60);
    EXPECT_EQ(Session.ScreenLength, 24);
    EXPECT_EQ(Session.TextOnly, 1);
    EXPECT_EQ(Session.Baud, 0);
}

class HostReadingTest : public TakeDropFileTest {
protected:
    void SetUp() override {
        TakeDropFileTest::SetUp();
        // Set before a test calls Start, since the messages checked below are written while the
        // drop file is read.
        platform::Host.Events = &Log;
        Bbs.Write("CONFIG.RA", {{"screenlines", "1"}});
    }
    void Copy(const std::string& fixture, const std::string& to) {
        const auto bytes = Fixture(fixture);
        Bbs.WriteText(to, std::string(bytes.begin(), bytes.end()));
    }
    doubles::MemoryLog Log;
};

// DOOR32.SYS is there from the start but must lose to the sound BBSDEV.DRP. It is used only after
// the broken fixture has replaced the first one.
TEST_F(HostReadingTest, BbsDevDrpComesFirstAndABrokenOneIsNamedWithItsLine) {
    Copy("bbsdev-1.0/stdio/BBSDEV.DRP", "drop/BBSDEV.DRP");
    Bbs.WriteText("DOOR32.SYS", Door32());
    SetEnvironment({"RA=" + Bbs.Dir(), "BBSDEV_DRP=" + Bbs.PathOf("drop/BBSDEV.DRP")});
    Start();
    EXPECT_EQ(Get(Session.User, UserField::Name), "Zo\x89");
    EXPECT_EQ(Session.ScreenLength, 50);
    // On line on standard streams, and a UTF-8 terminal since nothing said otherwise.
    EXPECT_EQ(Session.Baud, 38400);
    EXPECT_EQ(platform::Host.Options.CallerCharset, platform::Charset::Utf8);
    EXPECT_TRUE(Log.Mentions("charset utf8 from BBSDEV.DRP"));
    EXPECT_FALSE(Log.Mentions("7f3a9c")) << "the caller's key stays out of the log";

    Copy("bbsdev-1.0/broken/BBSDEV.DRP", "drop/BBSDEV.DRP");
    // Emptied so that the messages checked next can only come from the second start.
    Log.Lines.clear();
    Start();
    EXPECT_EQ(Get(Session.User, UserField::Name), "Joe Caller");
    EXPECT_TRUE(Log.Mentions("(BBSDEV.DRP) breaks its format: the next drop file is tried"));
    EXPECT_TRUE(Log.Mentions("drop file line 2: communications type 'modem'"));
}

TEST_F(HostReadingTest, TheCommandLineWinsOverTheFilesCharsetAndDropFile) {
    Copy("bbsdev-1.0/stdio/BBSDEV.DRP", "BBSDEV.DRP");
    Bbs.WriteText("node/DOOR32.SYS", Door32());
    SetEnvironment({"RA=" + Bbs.Dir(), "BBSDEV_DRP=" + Bbs.PathOf("BBSDEV.DRP")});
    // With this set, the UTF-8 named by the file must not replace the character set already in the
    // options.
    platform::Host.Options.CharsetGiven = true;
    Start();
    EXPECT_EQ(platform::Host.Options.CallerCharset, platform::Charset::Cp437);
    // The drop file option beats BBSDEV_DRP although the environment still names a sound file, so
    // the caller changes to the one in node.
    platform::Host.Options.DropFile = "node";
    Start();
    EXPECT_EQ(Get(Session.User, UserField::Name), "Joe Caller");
}

TEST_F(HostReadingTest, TheLogShowsEveryLineReadButThePassword) {
    Copy("synchronet-3.22a/DOOR.SYS", "DOOR.SYS");
    SetEnvironment({"RA=" + Bbs.Dir()});
    Start();
    EXPECT_TRUE(Log.Mentions("drop file line 10 reads 'Joe Caller'"));
    // The line is still logged, with its text masked, so the line numbers in the log run on
    // without a gap.
    EXPECT_TRUE(Log.Mentions("drop file line 14 reads '(not logged)'"));
    EXPECT_FALSE(Log.Mentions("hunter2"));
    EXPECT_TRUE(Log.Mentions("screen length 24 from DOOR.SYS"));
}

// DOOR32.SYS gives no screen length: the caller's terminal window does, then LINES.
TEST_F(HostReadingTest, TheScreenLengthFollowsTheCallersTerminal) {
    struct Case {
        std::optional<platform::WindowSize> Window;
        std::string Lines;
        std::uint16_t Expected;
        std::string From;
    };
    // WindowSize is rows, then columns, while the log writes columns first: {40, 100} appears as
    // 100x40. The first case also sets LINES to 30 and must ignore it. An empty LINES and one that
    // is no number both end at the default of 24.
    const Case cases[] = {
        {platform::WindowSize{40, 100}, "30", 40, "from the caller's terminal (100x40)"},
        {platform::WindowSize{0, 0}, "30", 30, "from LINES"},
        {std::nullopt, "", 24, "(no host file or terminal gives it)"},
        {std::nullopt, "many", 24, "(no host file or terminal gives it)"},
    };
    Bbs.WriteText("DOOR32.SYS", Door32());
    for (const auto& c : cases) {
        // LINES is set for each case, even when empty, so that no value from the case before is
        // left over.
        SetEnvironment({"RA=" + Bbs.Dir(), "LINES=" + c.Lines});
        platform::Host.CallerWindow = [&c]() -> std::optional<platform::WindowSize> {
            if (c.Window && c.Window->Rows == 0) {
                return std::nullopt; // as the platform says a 0x0 window
            }
            return c.Window;
        };
        Log.Lines.clear();
        Start();
        EXPECT_EQ(Session.ScreenLength, c.Expected) << c.From;
        // The user record gets 0 when nothing gave a length, though the session works with 24. The
        // comparison with 24 holds only because no case here expects a given length of 24.
        EXPECT_EQ(Get(Session.User, UserField::ScreenLength), c.Expected == 24 ? 0 : c.Expected);
        EXPECT_TRUE(Log.Mentions("screen length " + std::to_string(c.Expected) + " " + c.From))
            << c.From;
    }
}

TEST_F(HostReadingTest, EleBbsNamesItsHomeInLowerCaseToo) {
    Bbs.Write("ele/config.ra", {});
    Bbs.WriteText("ele/TREVLN!.CTL", support::MinimalControlFile);
    SetEnvironment({"elebbs=" + Bbs.PathOf("ele")});
    InitDoorSession();
    // The home directory ends in a backslash even though the variable's value has no closing
    // separator.
    EXPECT_EQ(std::string(Session.HomeDir.View()), Bbs.PathOf("ele") + "\\");
}

} // namespace
