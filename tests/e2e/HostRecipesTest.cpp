// The door set up as docs/hosts.md says, started the way each host starts it: the caller's
// connection on a pseudo-terminal left in line mode, on pipes, on a socket named by DOOR32.SYS
// or given as --link=fd:3, on a real telnet socket; and the host's hang-up signals.
#include "base/Cp437.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string HostFile = TREVOLAN_HOSTFILE_BINARY;

// The caller's end of what the host hands the door, and what the door gets.
struct Handover {
    int DoorIn = -1;     // the door's standard input
    int DoorOut = -1;    // the door's standard output
    int DoorFd3 = -1;    // inherited as descriptor 3, or none
    int Caller = -1;     // the far end the test reads the caller's bytes from
    int CallerKeys = -1; // where the caller's keys go in, when not Caller
    std::vector<int> Close;
};

struct Door {
    pid_t Pid = -1;
    int Stderr = -1;
};

// Starts the door with the handover's descriptors as 0, 1 and 3, in dir, with exactly env.
Door StartDoor(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& dir, const Handover& h) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<std::string> all{TREVOLAN_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The host's session: the door is no child of the test's terminal.
        setsid();
        const int devNull = open("/dev/null", O_RDWR);
        const int in = h.DoorIn >= 0 ? h.DoorIn : devNull;
        const int out = h.DoorOut >= 0 ? h.DoorOut : devNull;
        const int fd3 = h.DoorFd3 >= 0 ? fcntl(h.DoorFd3, F_DUPFD_CLOEXEC, 10) : -1;
        dup2(in, 0);
        dup2(out, 1);
        dup2(err[1], 2);
        if (fd3 >= 0) {
            dup2(fd3, 3); // inherited: no close-on-exec
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    return {pid, err[0]};
}

// The exit code once the door ended, or -1 when it was still running after limit (then killed).
int WaitForExit(pid_t pid, milliseconds limit, int& signalled) {
    const auto deadline = Steady::now() + limit;
    int status = 0;
    while (Steady::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    signalled = SIGKILL;
    return -1;
}

// What reached the caller's end, waiting at most wait for each next piece.
std::string ReadAll(int fd, milliseconds wait = milliseconds(2000)) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0 || (p.revents & POLLIN) == 0) {
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Handover SocketPairOnFd3() {
    Handover h;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        h.DoorFd3 = pair[0];
        h.Caller = pair[1];
        h.Close = {pair[0], pair[1]};
    }
    return h;
}

// A caller connected over TCP, as a telnet server accepts one: the accepted socket on fd 3.
Handover TelnetSocketOnFd3() {
    Handover h;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    void* raw = &address;
    bind(listener, static_cast<sockaddr*>(raw), size);
    listen(listener, 1);
    getsockname(listener, static_cast<sockaddr*>(raw), &size);
    h.Caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(h.Caller, static_cast<sockaddr*>(raw), size) == 0) {
        h.DoorFd3 = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    h.Close = {h.DoorFd3, h.Caller};
    return h;
}

Handover Pipes() {
    Handover h;
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0) {
        h.DoorIn = in[0];
        h.DoorOut = out[1];
        h.Caller = out[0];
        h.CallerKeys = in[1];
        h.Close = {in[0], in[1], out[0], out[1]};
    }
    return h;
}

// A pseudo-terminal as node-pty and most hosts leave it: line mode, echo on.
Handover LineModeTerminal(std::string& name) {
    Handover h;
    h.Caller = support::OpenPseudoTerminal(name);
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(terminal, &mode);
    mode.c_lflag |= ICANON | ECHO;
    tcsetattr(terminal, TCSANOW, &mode);
    h.DoorIn = h.DoorOut = terminal;
    h.Close = {terminal, h.Caller};
    return h;
}

// An ANSI caller, as the sample BBS's menu wants one.
std::string Door32(int type, int handle, const std::string& name) {
    return std::to_string(type) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nHost 1.0\r\n" +
           "7\r\n" + name + "\r\nAlias\r\n20\r\n45\r\n1\r\n1\r\n";
}

std::string DoorSys(const std::string& name, const std::string& port) {
    std::string text =
        port + "\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\n" + name + "\r\nOslo\r\n";
    for (int line = 12; line <= 52; ++line) {
        text += line == 15 ? "30" : line == 19 ? "25" : line == 20 ? "GR" : line == 21 ? "24" : "";
        text += "\r\n";
    }
    return text;
}

// The sample BBS's control file and screens where the host starts the door.
void InstallSampleBbs(const std::string& dir) {
    std::filesystem::copy(std::string(TREVOLAN_SOURCE_DIR) + "/demo/node", dir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

const std::string Up = "\x1b[A";

// Reads the caller's end until the text has come (true), or the door has gone quiet for good.
bool ReadUntil(int fd, std::string& received, const std::string& text) {
    const auto deadline = Steady::now() + milliseconds(10000);
    while (received.find(text) == std::string::npos && Steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.find(text) != std::string::npos;
}

void Type(int fd, const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

struct Recipe {
    const char* Host;
    // Lays out the host's files in the node and says how the host starts the door.
    std::function<void(support::TempBbs&, std::vector<std::string>& args,
                       std::vector<std::string>& env, std::string& cwd)>
        Prepare;
    std::function<Handover(std::string& pty)> Connect;
    std::string Caller;   // the name the door must take from the host's files
    std::string LinkText; // as the start line logs it
    bool WritesExitInfo;  // the host's own EXITINFO.BBS is there
};

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.Host;
}

void MakeConfig(support::TempBbs& bbs, const std::string& name) {
    const auto r = support::RunProgram(
        {HostFile, "create", name, "textfiles=" + bbs.PathOf("txt/"), "userbase=" + bbs.Dir()}, {},
        bbs.Dir());
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
}

const std::vector<Recipe>& Recipes() {
    static const std::vector<Recipe> recipes = {
        {"Synchronet",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             b.WriteText("node1/DOOR32.SYS", Door32(2, 3, "Joe Caller"));
             b.MakeDir("xtrn/trevolan");
             env = {"RA=" + b.Dir(), "SBBSNODE=" + b.PathOf("node1/")};
             args = {"--dropfile=" + b.PathOf("node1/")};
             cwd = b.PathOf("xtrn/trevolan");
         },
         [](std::string&) { return SocketPairOnFd3(); }, "Joe Caller", "door32:", false},
        {"Mystic",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             // Mystic names its socket, but hands the caller over on standard input and
             // output: the command line's link wins.
             b.WriteText("temp1/door32.sys", Door32(2, 9, "Ann Smith"));
             env = {"RA=" + b.Dir()};
             args = {"--link=stdio", "--dropfile=" + b.PathOf("temp1")};
             cwd = b.Dir();
         },
         [](std::string&) { return Pipes(); }, "Ann Smith", "stdio", false},
        {"ENiGMA",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             // Written for a socket it does not hand over in this mode: the link is the PTY.
             b.WriteText("drop/node1/DOOR32.SYS", Door32(0, 0, "Eve Online"));
             env = {"RA=" + b.Dir(), "TERM=xterm"};
             args = {"--link=stdio", "--dropfile=" + b.PathOf("drop/node1/DOOR32.SYS")};
             cwd = b.Dir();
         },
         [](std::string& pty) { return LineModeTerminal(pty); }, "Eve Online", "stdio", false},
        {"MaximusNG",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             b.WriteText("node01/temp/door32.sys", Door32(2, 3, "MAX POWER"));
             b.WriteText("node01/temp/Dorinfo1.def",
                         "MAX BBS\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nNOT\r\n"
                         "USED\r\nTown\r\n1\r\n20\r\n45\r\n");
             env = {"RA=" + b.Dir()};
             args = {"--dropfile=" + b.PathOf("node01/temp")};
             cwd = b.PathOf("node01");
         },
         [](std::string&) { return TelnetSocketOnFd3(); }, "MAX POWER", "door32:", false},
        {"Talisman",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             args.clear();
             b.WriteText("nodes/node2/door32.sys", Door32(2, 3, "Tal User"));
             b.WriteText("nodes/node2/door.sys", DoorSys("Not Used", "COM1:"));
             env = {"RA=" + b.Dir(), "TREVOLAN_DROPFILE=" + b.PathOf("nodes/node2")};
             cwd = b.PathOf("nodes/node2");
         },
         [](std::string&) { return SocketPairOnFd3(); }, "Tal User", "door32:", false},
        {"ViSiON3",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             MakeConfig(b, "CONFIG.RA");
             // A host that writes "local" for every caller: the link it names wins.
             args.clear();
             b.WriteText("DOOR.SYS", DoorSys("Vic Vision", "COM0:"));
             env = {"RA=" + b.Dir(), "TREVOLAN_LINK=fd:3"};
             cwd = b.Dir();
         },
         [](std::string&) { return SocketPairOnFd3(); }, "Vic Vision", "fd:3", false},
        {"EleBBS",
         [](support::TempBbs& b, auto& args, auto& env, std::string& cwd) {
             b.MakeDir("ele");
             MakeConfig(b, "ele/config.ra");
             b.Write("node1/exitinfo.bbs", {{"name", "Ele Caller"},
                                            {"location", "Utrecht"},
                                            {"ansi", "1"},
                                            {"baud", "38400"},
                                            {"minutes", "45"},
                                            {"menu1", "MAIN"},
                                            {"menudepth", "1"}});
             env = {"ELEBBS=" + b.PathOf("ele")};
             args = {"--link=stdio"};
             cwd = b.PathOf("node1");
         },
         [](std::string&) { return Pipes(); }, "Ele Caller", "stdio", true},
    };
    return recipes;
}

class HostRecipe : public ::testing::TestWithParam<Recipe> {
protected:
    void SetUp() override {
        std::vector<std::string> hostArgs;
        GetParam().Prepare(bbs, hostArgs, env, cwd);
        handover = GetParam().Connect(pty);
        ASSERT_GE(handover.Caller, 0);
        InstallSampleBbs(cwd);
        args = {"--local=none", "--log=" + bbs.PathOf("door.log"),
                "--screen-dump=" + bbs.PathOf("screen.txt")};
        args.insert(args.end(), hostArgs.begin(), hostArgs.end());
    }
    void TearDown() override {
        for (const int fd : handover.Close) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // The door's run with the caller logging off from the main menu; its standard error, and
    // nothing more may be on it.
    int LogOffFromTheMainMenu(std::string& received, std::string& stderrText) {
        const Door door = StartDoor(args, env, cwd, handover);
        if (ReadUntil(handover.Caller, received, "Log off")) {
            // Up from the first entry wraps to the last.
            Type(handover.CallerKeys >= 0 ? handover.CallerKeys : handover.Caller, Up + "\r");
        }
        int signalled = 0;
        const int code = WaitForExit(door.Pid, milliseconds(20000), signalled);
        received += ReadAll(handover.Caller, milliseconds(50));
        stderrText = ReadAll(door.Stderr);
        close(door.Stderr);
        return code;
    }

    support::TempBbs bbs;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    std::string pty;
    Handover handover;
};

TEST_P(HostRecipe, TheCallerReachesTheSampleBbsAndLogsOff) {
    const Recipe& r = GetParam();
    args.push_back("--delay-unit=0");
    std::string received;
    std::string err;
    const int code = LogOffFromTheMainMenu(received, err);
    const std::string log = support::ReadTextFile(bbs.PathOf("door.log"));
    EXPECT_NE(log.find("start: caller " + r.Caller + ", link " + r.LinkText), std::string::npos)
        << log;
    // The main menu reached the caller over the host's link, and its last entry left the door.
    EXPECT_NE(received.find("Infos & bulletins"), std::string::npos) << received;
    EXPECT_NE(log.find("leaving to host menu GOODBYE"), std::string::npos) << log;
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(err, "") << "standard error may reach the caller";
    const std::string screen = support::ReadTextFile(bbs.PathOf("screen.txt"));
    const std::string node = cwd.substr(bbs.Dir().size());
    if (r.WritesExitInfo) {
        // Written back over the host's own file, under its own name, for the host to go on.
        const auto image = bbs.Read(node + "/exitinfo.bbs");
        ASSERT_EQ(image.size(), 2363U);
        EXPECT_EQ(std::string(image.begin() + 1321, image.begin() + 1328), "GOODBYE");
        EXPECT_FALSE(bbs.Exists(node + "/EXITINFO.BBS"));
    } else {
        EXPECT_FALSE(bbs.Exists(node + "/EXITINFO.BBS"));
        EXPECT_FALSE(bbs.Exists(node + "/exitinfo.bbs"));
    }
    if (!pty.empty()) {
        // The host's terminal mode is back as it was.
        termios mode{};
        ASSERT_EQ(tcgetattr(handover.DoorIn, &mode), 0);
        EXPECT_NE(mode.c_lflag & ICANON, 0U);
        EXPECT_NE(mode.c_lflag & ECHO, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostRecipe, ::testing::ValuesIn(Recipes()),
                         [](const auto& p) { return std::string(p.param.Host); });

// A host ending the door: a first signal, then a harder one after 250 ms. The door ends with
// exit code 6 on the first, here while it waits for the caller's key in the main menu.
struct Ending {
    const char* Name;
    std::size_t RecipeIndex;
    int First;
    int Then;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.Name;
}

class HostEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(HostEnding, EndsAsALostCarrierBeforeTheSecondSignal) {
    const Ending& e = GetParam();
    const Recipe& r = Recipes()[e.RecipeIndex];
    support::TempBbs bbs;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    std::string pty;
    r.Prepare(bbs, args, env, cwd);
    InstallSampleBbs(cwd);
    Handover h = r.Connect(pty);
    args.insert(args.begin(), {"--local=none", "--log=" + bbs.PathOf("door.log")});
    const Door door = StartDoor(args, env, cwd, h);
    // The door waits for the caller's key in the main menu.
    std::string received;
    ASSERT_TRUE(ReadUntil(h.Caller, received, "Log off")) << received;
    const auto start = Steady::now();
    kill(door.Pid, e.First);
    int signalled = 0;
    int code = WaitForExit(door.Pid, milliseconds(250), signalled);
    const auto took = std::chrono::duration_cast<milliseconds>(Steady::now() - start);
    if (code < 0) {
        ADD_FAILURE() << "still running 250 ms after the first signal";
    }
    EXPECT_EQ(code, 6) << support::ReadTextFile(bbs.PathOf("door.log"));
    EXPECT_EQ(signalled, 0) << "ended by its own exit, not by the signal";
    EXPECT_LT(took.count(), 250);
    EXPECT_NE(support::ReadTextFile(bbs.PathOf("door.log")).find("carrier lost"),
              std::string::npos);
    EXPECT_EQ(ReadAll(door.Stderr), "");
    close(door.Stderr);
    (void)e.Then; // the host's second signal finds the door gone (WaitForExit killed a laggard)
    for (const int fd : h.Close) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostEnding,
                         ::testing::Values(Ending{"SynchronetHupThenTerm", 0, SIGHUP, SIGTERM},
                                           Ending{"MysticTermThenKill", 1, SIGTERM, SIGKILL},
                                           Ending{"EnigmaHupThenTerm", 2, SIGHUP, SIGTERM},
                                           Ending{"MaximusTermThenKill", 3, SIGTERM, SIGKILL}),
                         [](const auto& p) { return std::string(p.param.Name); });

} // namespace

namespace {

TEST(HostDiagnosis, NamesTheHostsHandoverAndTouchesNothing) {
    const Recipe& synchronet = Recipes()[0];
    support::TempBbs bbs;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    std::string pty;
    synchronet.Prepare(bbs, args, env, cwd);
    Handover h = synchronet.Connect(pty);
    const std::string before = support::ReadTextFile(bbs.PathOf("node1/DOOR32.SYS"));
    args.push_back("--diagnose");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    h.DoorOut = out[1];
    const Door door = StartDoor(args, env, cwd, h);
    close(out[1]);
    const std::string report = ReadAll(out[0]);
    close(out[0]);
    int signalled = 0;
    const int code = WaitForExit(door.Pid, milliseconds(10000), signalled);
    EXPECT_EQ(ReadAll(door.Stderr), "");
    close(door.Stderr);
    for (const std::string words :
         {"from DOOR32.SYS, as no --link is given", "telnet socket (descriptor 3): a stream socket",
          "name \"Joe Caller\"", "verdict: the door would"}) {
        EXPECT_NE(report.find(words), std::string::npos) << words << "\n" << report;
    }
    // The door's control file is not installed here: the run would stop at once.
    EXPECT_NE(report.find("! TREVLN!.CTL MISSING"), std::string::npos) << report;
    EXPECT_EQ(code, 1) << report;
    EXPECT_EQ(ReadAll(h.Caller, milliseconds(50)), "");
    EXPECT_EQ(support::ReadTextFile(bbs.PathOf("node1/DOOR32.SYS")), before);
    EXPECT_FALSE(bbs.Exists("node1/EXITINFO.BBS"));
    EXPECT_FALSE(bbs.Exists("xtrn/trevolan/EXITINFO.BBS"));
    for (const int fd : h.Close) {
        close(fd);
    }
}

} // namespace

namespace {

// The main menu as a caller's terminal shows it, for a caller of the Synchronet recipe.
std::string MenuBytes(const std::vector<std::string>& extraArgs) {
    const Recipe& synchronet = Recipes()[0];
    support::TempBbs bbs;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    std::string pty;
    synchronet.Prepare(bbs, args, env, cwd);
    InstallSampleBbs(cwd);
    Handover h = synchronet.Connect(pty);
    args.insert(args.begin(), {"--local=none"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const Door door = StartDoor(args, env, cwd, h);
    std::string received;
    EXPECT_TRUE(ReadUntil(h.Caller, received, "Log off")) << received;
    // The rest of the menu's last line, while the door waits for a key.
    const auto settle = Steady::now() + milliseconds(200);
    while (Steady::now() < settle) {
        pollfd p{h.Caller, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(h.Caller, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    kill(door.Pid, SIGTERM);
    int signalled = 0;
    EXPECT_EQ(WaitForExit(door.Pid, milliseconds(5000), signalled), 6);
    close(door.Stderr);
    for (const int fd : h.Close) {
        close(fd);
    }
    return received;
}

std::vector<std::string> TerminalRows(const std::string& bytes) {
    support::VirtualTerminal vt;
    vt.Feed(bytes);
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) {
        rows.push_back(vt.Row(r));
    }
    return rows;
}

TEST(HostCharset, AUtf8TerminalShowsTheGlyphsACp437TerminalWould) {
    const std::string cp437 = MenuBytes({});
    const std::string utf8 = MenuBytes({"--charset=utf8"});
    // What a CP437 terminal draws for the default bytes: every byte 128-255 as its PC glyph.
    std::string asGlyphs;
    for (const char c : cp437) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            asGlyphs.push_back(c);
        } else {
            base::AppendUtf8(asGlyphs, b);
        }
    }
    const auto expected = TerminalRows(asGlyphs);
    const auto shown = TerminalRows(utf8);
    EXPECT_EQ(shown, expected);
    std::string all;
    for (const auto& row : shown) {
        all += row + "\n";
    }
    EXPECT_NE(all.find("\u2550"), std::string::npos) << all; // the frame's double line
    EXPECT_EQ(all.find("\ufffd"), std::string::npos) << "no byte that is not UTF-8";
    EXPECT_NE(all.find("Infos & bulletins"), std::string::npos);
    // The default leaves the bytes to a terminal that speaks CP437 itself.
    EXPECT_NE(TerminalRows(cp437), expected);
}

} // namespace
