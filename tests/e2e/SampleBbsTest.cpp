// The sample BBS of demo/ run by the built door: callers of each kind over a
// real socket, and the sysop's local session on a real terminal.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using e2e::Quote;

// A caller with a plain socket: reads everything the door sends, types keys.
class SocketCaller {
public:
    explicit SocketCaller(int port) {
        e2e::WaitUntil([&] { return (fd = support::ConnectLoopback(port)) >= 0; });
    }
    ~SocketCaller() {
        if (fd >= 0) {
            close(fd);
        }
    }
    SocketCaller(const SocketCaller&) = delete;
    SocketCaller& operator=(const SocketCaller&) = delete;

    [[nodiscard]] bool Connected() const { return fd >= 0; }
    // The caller hangs up.
    void Leave() {
        close(fd);
        fd = -1;
    }
    void Type(const std::string& key) { (void)!write(fd, key.data(), key.size()); }
    // Reads until the text has arrived since the last key, or the door has gone
    // quiet for good.
    bool WaitFor(const std::string& text) {
        const std::size_t from = Received.size();
        return e2e::WaitUntil([&] {
            Pump();
            return Received.find(text, from) != std::string::npos;
        });
    }
    // Everything up to the door closing the line.
    void ReadToEnd() {
        e2e::WaitUntil([&] { return !Pump(); });
    }

    std::string Received;

private:
    // False once the door has closed the line.
    bool Pump() {
        pollfd p{fd, POLLIN, 0};
        // A bounded number of reads per look: an animating menu never stops sending.
        for (int reads = 0; reads < 16 && poll(&p, 1, 20) == 1; ++reads) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            Received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    int fd = -1;
};

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Enter = "\r";
const std::string Escape = "\x1b";
// The end of "PReSS eNTeR", which the prompt types in three colours.
const std::string Prompt = "TeR";

class SampleBbsTest : public testing::Test {
protected:
    // The node as scripts/demo makes it, for a caller at the given speed.
    void MakeNode(const std::string& speed, const std::vector<std::string>& exitInfo = {}) {
        const auto made = support::RunProgram(
            {"/bin/sh", "-c",
             Quote(std::string(TREVOLAN_SOURCE_DIR) + "/demo/make-node") + " " +
                 Quote(TREVOLAN_HOSTFILE_BINARY) + " " + Quote(Node()) + " " + speed},
            {"PATH=/usr/bin:/bin"}, bbs.Dir());
        ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
        if (!exitInfo.empty()) {
            std::vector<std::string> argv{TREVOLAN_HOSTFILE_BINARY,
                                          "create",
                                          "EXITINFO.BBS",
                                          "name=Joe Caller",
                                          "security=20",
                                          "minutes=45",
                                          "baud=" + speed,
                                          "screenlength=24",
                                          "userindex=1",
                                          "menu1=MAIN",
                                          "menudepth=1"};
            argv.insert(argv.end(), exitInfo.begin(), exitInfo.end());
            ASSERT_EQ(support::RunProgram(argv, {}, Node()).ExitCode, 0);
        }
    }
    [[nodiscard]] std::string Node() const { return bbs.PathOf("node"); }
    // The host's menu stack entry as the door left it in EXITINFO.BBS.
    [[nodiscard]] std::string ExitMenu(int entry) const {
        const std::string bytes = e2e::ReadFile(Node() + "/EXITINFO.BBS");
        const std::size_t at = 1320 + 9 * static_cast<std::size_t>(entry - 1);
        if (bytes.size() < at + 9) {
            return "?";
        }
        return bytes.substr(at + 1, static_cast<unsigned char>(bytes[at]));
    }
    // The door for one caller on a free port, with its exit code once the caller
    // is done.
    struct Door {
        std::unique_ptr<e2e::Child> Process;
        int Port = 0;
    };
    [[nodiscard]] Door Start(int delayUnit = 2) const {
        Door door;
        door.Port = support::FreePort();
        door.Process = std::make_unique<e2e::Child>(
            std::vector<std::string>{"/usr/bin/env", "RA=" + Node(), "PATH=/usr/bin:/bin",
                                     "/bin/sh", "-c",
                                     "cd " + Quote(Node()) + " && exec " + TREVOLAN_BINARY +
                                         " --local=none --delay-unit=" + std::to_string(delayUnit) +
                                         " --log=door.log "
                                         "--link=listen:127.0.0.1:" +
                                         std::to_string(door.Port)},
            bbs.PathOf("door.out"), bbs.PathOf("door.err"));
        return door;
    }
    [[nodiscard]] std::string Log() const { return e2e::ReadFile(Node() + "/door.log"); }

    support::TempBbs bbs;
};

// Row r of what the caller's terminal shows, as UTF-8.
std::string CallerRow(const std::string& bytes, int row) {
    support::VirtualTerminal vt;
    vt.Feed(bytes);
    return vt.Row(row);
}

TEST_F(SampleBbsTest, AnAnsiCallerGoesThroughEveryMenuAndLogsOff) {
    MakeNode("38400");
    Door door = Start();
    SocketCaller caller(door.Port);
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(caller.WaitFor("Log off")) << caller.Received;
    EXPECT_NE(CallerRow(caller.Received, 8).find("Infos & bulletins"), std::string::npos);

    caller.Type(Enter); // the infos
    ASSERT_TRUE(caller.WaitFor("How it all began"));
    caller.Type(Down);
    caller.Type(Enter); // the second bulletin, then its prompt
    ASSERT_TRUE(caller.WaitFor(Prompt));
    EXPECT_NE(caller.Received.find("NEW IN THE FILE AREAS"), std::string::npos);
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("How it all began"));
    caller.Type(Up);
    caller.Type(Up); // wraps to "System information" on page 2
    ASSERT_TRUE(caller.WaitFor("System information"));
    caller.Type(Enter); // the external command, on the caller's socket
    ASSERT_TRUE(caller.WaitFor("Press any key")) << caller.Received;
    EXPECT_NE(caller.Received.find("socket "), std::string::npos);
    caller.Type("x");
    ASSERT_TRUE(caller.WaitFor("System information")); // the infos again, reloaded
    caller.Type(Escape);
    ASSERT_TRUE(caller.WaitFor("Log off"));

    caller.Type(Down);
    caller.Type(Enter); // the adverts
    ASSERT_TRUE(caller.WaitFor("The Lighthouse"));
    caller.Type(Enter); // the first advert
    ASSERT_TRUE(caller.WaitFor(Prompt));
    EXPECT_NE(caller.Received.find("THE COPPER MODEM"), std::string::npos);
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("The Lighthouse"));
    caller.Type(Escape);
    ASSERT_TRUE(caller.WaitFor("Log off"));

    caller.Type(Down);
    caller.Type(Enter); // today's news
    ASSERT_TRUE(caller.WaitFor(Prompt));
    EXPECT_NE(caller.Received.find("NIGHTFALL HARBOUR GAZETTE"), std::string::npos);
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("Log off"));
    caller.Type(Up);
    caller.Type(Up);
    caller.Type(Up); // back up through the top to "Log off"
    caller.Type(Enter);
    caller.ReadToEnd();
    EXPECT_EQ(door.Process->Wait(), 0) << Log();
    EXPECT_EQ(ExitMenu(1), "GOODBYE");
    EXPECT_EQ(ExitMenu(2), "MAIN");
    EXPECT_NE(Log().find("leaving to host menu GOODBYE"), std::string::npos) << Log();
}

// The logoff animation reads no keys: the caller gone during it is noticed at its next delay,
// and the run ends as a lost carrier, with nothing written back for a caller who has left.
TEST_F(SampleBbsTest, ACallerWhoHangsUpDuringTheLogoffAnimationIsALostCarrier) {
    MakeNode("38400");
    const std::string before = e2e::ReadFile(Node() + "/EXITINFO.BBS");
    Door door = Start(15); // the animation lasts about two seconds
    SocketCaller caller(door.Port);
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(caller.WaitFor("Log off")) << caller.Received;
    caller.Type(Up); // from the first entry up to "Log off"
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("\xC4\xC4\xC4")) << "the line of the animation";
    caller.Leave();
    EXPECT_EQ(door.Process->Wait(), 6) << Log();
    EXPECT_EQ(e2e::ReadFile(Node() + "/EXITINFO.BBS"), before);
    EXPECT_NE(Log().find("carrier lost"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("leaving to host menu"), std::string::npos) << Log();
}

TEST_F(SampleBbsTest, AnAvatarCallerGetsTheAvatarScreensAndGoesBackToTheBbs) {
    MakeNode("38400", {"ansi=0", "avatar=1"});
    Door door = Start();
    SocketCaller caller(door.Port);
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(caller.WaitFor("Log off")) << caller.Received;
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("How it all began"));
    caller.Type(Enter); // house rules, in AVATAR
    ASSERT_TRUE(caller.WaitFor(Prompt));
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("How it all began"));
    caller.Type(Escape);
    ASSERT_TRUE(caller.WaitFor("Log off"));
    for (int i = 0; i < 4; ++i) {
        caller.Type(Down);
    }
    caller.Type(Enter); // "Back to the BBS"
    caller.ReadToEnd();
    EXPECT_EQ(door.Process->Wait(), 0) << Log();
    EXPECT_EQ(ExitMenu(1), "MAIN");
    // Moves and colours as AVATAR codes, the .AVT screens' repeats, and no ANSI
    // at all.
    EXPECT_NE(caller.Received.find("\x16\x08\x08\x1d"), std::string::npos);
    EXPECT_NE(caller.Received.find('\x19'), std::string::npos);
    EXPECT_EQ(caller.Received.find("\x1b["), std::string::npos);
}

TEST_F(SampleBbsTest, ARipCallerGetsTheRipAdvert) {
    MakeNode("38400", {"ansi=1", "rip=1"});
    Door door = Start();
    SocketCaller caller(door.Port);
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(caller.WaitFor("Log off")) << caller.Received;
    caller.Type(Down);
    caller.Type(Enter); // the adverts
    ASSERT_TRUE(caller.WaitFor("The Lighthouse"));
    caller.Type(Enter); // the first advert, drawn by the caller's RIP terminal
    ASSERT_TRUE(caller.WaitFor(Prompt));
    EXPECT_NE(caller.Received.find("\r!|*|W00"), std::string::npos);
    EXPECT_NE(caller.Received.find("THE COPPER MODEM"), std::string::npos);
    caller.Type(Enter);
    ASSERT_TRUE(caller.WaitFor("The Lighthouse"));
    caller.Type(Escape);
    ASSERT_TRUE(caller.WaitFor("Log off"));
    for (int i = 0; i < 3; ++i) {
        caller.Type(Down);
    }
    caller.Type(Enter); // "Back to the BBS"
    caller.ReadToEnd();
    EXPECT_EQ(door.Process->Wait(), 0) << Log();
    EXPECT_EQ(ExitMenu(1), "MAIN");
}

TEST_F(SampleBbsTest, APlainTextCallerIsSaidGoodBye) {
    MakeNode("38400", {"ansi=0", "avatar=0"});
    Door door = Start();
    SocketCaller caller(door.Port);
    ASSERT_TRUE(caller.Connected());
    caller.ReadToEnd();
    EXPECT_EQ(door.Process->Wait(), 0) << Log();
    EXPECT_NE(caller.Received.find("\r\nGOOD BYE...\r\n"), std::string::npos);
    EXPECT_EQ(ExitMenu(1), "!HANGUP");
}

// make-node writes into a new or empty folder; one that holds anything (a sysop's ~/node1) is
// left alone, saying so, unless --force is given, and then only the sample's own files change.
TEST_F(SampleBbsTest, MakeNodeLeavesAFolderThatHoldsAnythingAlone) {
    const struct {
        const char* Name;
        bool Force;
        bool Existing; // the folder holds a file of the sysop's
        int Code;
    } cases[] = {{"new", false, false, 0},
                 {"holds a file", false, true, 1},
                 {"holds a file, --force", true, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name =
            std::string("node-") + (c.Force ? "f" : "") + (c.Existing ? "e" : "");
        const std::string dir = bbs.PathOf(name);
        if (c.Existing) {
            bbs.MakeDir(name);
            bbs.WriteText(name + "/notes.txt", "the sysop's own");
        }
        std::vector<std::string> argv = {std::string(TREVOLAN_SOURCE_DIR) + "/demo/make-node"};
        if (c.Force) {
            argv.push_back("--force");
        }
        argv.insert(argv.end(), {TREVOLAN_HOSTFILE_BINARY, dir});
        const auto made = support::RunProgram(argv, {"PATH=/usr/bin:/bin"}, bbs.Dir());
        EXPECT_EQ(made.ExitCode, c.Code) << made.Stderr;
        EXPECT_EQ(bbs.Exists(name + "/TREVLN!.CTL"), c.Code == 0);
        if (c.Existing) {
            EXPECT_EQ(support::ReadTextFile(dir + "/notes.txt"), "the sysop's own");
        }
        if (c.Code != 0) {
            EXPECT_NE(made.Stderr.find("make-node: " + dir +
                                       " already exists and is not an empty folder, so nothing "
                                       "is written there; give another folder, or --force"),
                      std::string::npos)
                << made.Stderr;
        }
    }
}

// On a terminal of the usual 80x24: the body is cropped by a row, and the status line stays
// in view, so the sysop sees the caller and what the hot-keys change.
TEST_F(SampleBbsTest, TheSysopTriesItInATerminal) {
    MakeNode("0");
    e2e::Tmux tmux("cd " + Quote(Node()) + " && RA=" + Quote(Node()) + " " + TREVOLAN_BINARY +
                       " --log=door.log; echo EXIT=$?; exec sleep 600",
                   80, 24);
    ASSERT_TRUE(tmux.WaitFor("Log off")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("the last stop before the line goes quiet"), std::string::npos);
    EXPECT_EQ(tmux.Capture().find("TREVOLAN V1.2"), std::string::npos) << "row 23, cropped";
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return tmux.LastRow().starts_with("Security: 20  Time: 45 mins");
    })) << tmux.Capture();
    tmux.SendKeys({"PPage"});
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return tmux.LastRow().starts_with("Security: 20  Time: 46 mins");
    })) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("Joe Caller (JoeC) of Springfield"), std::string::npos)
        << tmux.Capture();
    tmux.SendKeys({"Down", "Down", "Down"});
    tmux.SendKeys({"Enter"}); // the external command, on this terminal
    ASSERT_TRUE(tmux.WaitFor("Press any key")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("the door's own terminal"), std::string::npos);
    tmux.SendKeys({"x"});
    ASSERT_TRUE(tmux.WaitFor("Log off")) << tmux.Capture(); // repainted after it
    tmux.SendKeys({"Down", "Down"});
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("EXIT=0"), std::string::npos) << tmux.Capture();
    EXPECT_EQ(ExitMenu(1), "GOODBYE");
}

} // namespace
