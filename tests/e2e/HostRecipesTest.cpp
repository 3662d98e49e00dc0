// The door set up as docs/hosts.md says, started as each host's own source starts it: the same
// descriptors (Synchronet's loopback pass-through socket, a pseudo-terminal of the caller's size,
// Maximus NG's AF_UNIX socket to its telnet bridge, the caller's telnet socket), the drop files
// the host writes (tests/data/hosts, from each host's writer), the environment it passes, and
// the way it ends the door at a hang-up. Where a recipe gives a line to copy (WWIV's LOGOFF_CMD,
// Maximus NG's arguments), the line is read from docs/hosts.md itself, so the page cannot drift
// from what is tested. Envy, Mystic and Talisman follow their users' published scripts, and are
// not checked against the hosts themselves.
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
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string Door = TREVOLAN_BINARY;
const std::string HostFile = TREVOLAN_HOSTFILE_BINARY;

// The caller's end of what the host hands the door, and what the door gets.
struct Handover {
    int DoorIn = -1;     // the door's standard input
    int DoorOut = -1;    // the door's standard output
    int DoorFd3 = -1;    // inherited as descriptor 3, or none
    int Caller = -1;     // the far end the test reads the caller's bytes from
    int CallerKeys = -1; // where the caller's keys go in, when not Caller
    int Listener = -1;   // where the host waits for the door to connect, when it does
    int Port = 0;        // the port it listens on, given to the door as %Z
    std::vector<int> Close;
};

struct Started {
    pid_t Pid = -1;
    int Stderr = -1;
};

// How the host starts the door: the program (the door, or a shell running the sysop's command
// line or script), its arguments, exactly this environment, in this directory.
struct Launch {
    std::string Program = Door;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    std::string Cwd;
    std::string DoorDir; // where the door's control file and screens are, when not Cwd
    std::string LogFile; // the door's log, when not the BBS's door.log
};

// Starts the program with the handover's descriptors as 0, 1 and 3.
Started Start(const Launch& l, const Handover& h) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<std::string> all{l.Program};
    all.insert(all.end(), l.Args.begin(), l.Args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = l.Env;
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
        if (chdir(l.Cwd.c_str()) != 0) {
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

Handover StreamPairOnFd3() {
    Handover h;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        h.DoorFd3 = pair[0];
        h.Caller = pair[1];
        h.Close = {pair[0], pair[1]};
    }
    return h;
}

// A TCP connection over loopback, the door's end on fd 3: a telnet server's accepted caller, or
// the pass-through socket Synchronet opens to itself for a native door.
// A socket listening on a free loopback port, and that port's address.
int ListenOnLoopback(sockaddr_in& address) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    void* raw = &address;
    bind(listener, static_cast<sockaddr*>(raw), size);
    listen(listener, 1);
    getsockname(listener, static_cast<sockaddr*>(raw), &size);
    return listener;
}

Handover TcpOnFd3() {
    Handover h;
    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    void* raw = &address;
    h.Caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(h.Caller, static_cast<sockaddr*>(raw), sizeof address) == 0) {
        h.DoorFd3 = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    h.Close = {h.DoorFd3, h.Caller};
    return h;
}

// A loopback port the host listens on for the door to connect back; the connection it accepts is
// the caller's end.
Handover ListenForTheDoor() {
    Handover h;
    sockaddr_in address{};
    h.Listener = ListenOnLoopback(address);
    h.Port = ntohs(address.sin_port);
    h.Close = {h.Listener};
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

// A pseudo-terminal sized as the host sizes it, in line mode with echo (as node-pty and a telnet
// daemon leave it) or raw.
Handover Terminal(int rows, int columns, bool lineMode) {
    Handover h;
    std::string name;
    h.Caller = support::OpenPseudoTerminal(name);
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(terminal, &mode);
    if (lineMode) {
        mode.c_lflag |= ICANON | ECHO;
    } else {
        cfmakeraw(&mode);
    }
    tcsetattr(terminal, TCSANOW, &mode);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(terminal, TIOCSWINSZ, &size);
    h.DoorIn = h.DoorOut = terminal;
    h.Close = {terminal, h.Caller};
    return h;
}

// The sample BBS's control file and screens where the host starts the door, with one byte 255
// (a no-break space in CP437) in the main menu's background: a link that handles telnet twice
// shows it twice.
void InstallSampleBbs(const std::string& dir) {
    std::filesystem::copy(std::string(TREVOLAN_SOURCE_DIR) + "/demo/node", dir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/SCREENS")) {
        if (entry.path().filename().string().starts_with("MAINBG.")) {
            std::ofstream(entry.path(), std::ios::binary | std::ios::app) << '\xff';
        }
    }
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

// What a telnet client shows of the bytes: IAC IAC is one 255, other commands go.
std::string TelnetShown(const std::string& bytes) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b != 255 || i + 1 >= bytes.size()) {
            shown.push_back(bytes[i]);
            continue;
        }
        const auto command = static_cast<unsigned char>(bytes[++i]);
        if (command == 255) {
            shown.push_back(bytes[i]);
        } else if (command >= 251 && command <= 254) {
            ++i; // WILL, WONT, DO, DONT and their option
        }
    }
    return shown;
}

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// One step of the host's way of ending the door when the caller hangs up: closing the caller's
// line (0) or a signal, after a pause.
struct HangupStep {
    int Signal;
    int AfterMs;
};

enum class Line { Tcp, UnixSocket, Pipes, Terminal, Listen };

// The line the host hands over, as the caller's end of it sees it.
struct LineSpec {
    Line Kind;
    int Rows = 0, Columns = 0; // the caller's window, for a terminal
    bool LineMode = false;
    bool CallerTelnet = false; // the caller's end carries telnet (the door doubles 255)
};

// What the run must show: the caller's name from the host's files, the link as the start line
// logs it, where the log says the screen length came from, what the caller gets for byte 255.
struct Expected {
    std::string Caller;
    std::string LinkText;
    std::string ScreenFrom;
    std::string Glyph255;
};

struct Recipe {
    const char* Host;
    // Fixtures copied where the host writes them: tests/data/hosts/FROM, the place in the BBS.
    std::vector<std::pair<std::string, std::string>> DropFiles;
    std::function<void(support::TempBbs&, Launch&)> Prepare;
    LineSpec Link;
    Expected Shows;
    std::vector<HangupStep> Hangup;
    bool WritesExitInfo = false; // the host's own EXITINFO.BBS is there
};

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.Host;
}

// The host home every setup needs: CONFIG.RA at name, and a MODEM.RA beside it, named in the
// same case.
void MakeConfig(support::TempBbs& bbs, const std::string& name) {
    const auto config = support::RunProgram(
        {HostFile, "create", name, "textfiles=" + bbs.PathOf("txt/"), "userbase=" + bbs.Dir()}, {},
        bbs.Dir());
    ASSERT_EQ(config.ExitCode, 0) << config.Stderr;
    const std::filesystem::path home = std::filesystem::path(name).parent_path();
    const bool lowerCase = std::filesystem::path(name).filename() == "config.ra";
    const auto modem = support::RunProgram({HostFile, "create",
                                            (home / (lowerCase ? "modem.ra" : "MODEM.RA")).string(),
                                            "comport=1", "speed=38400"},
                                           {}, bbs.Dir());
    ASSERT_EQ(modem.ExitCode, 0) << modem.Stderr;
}

// A line of a host's recipe in docs/hosts.md as a sysop copies it: the rest of the first line of
// the host's section that begins with the given words.
std::string RecipeLine(const std::string& host, const std::string& begins) {
    const std::string page =
        support::ReadTextFile(std::string(TREVOLAN_SOURCE_DIR) + "/docs/hosts.md");
    const auto section = page.find("\n## " + host + "\n");
    const auto end = page.find("\n## ", section + 1);
    const auto at = page.find("\n" + begins, section);
    if (section == std::string::npos || at == std::string::npos || at > end) {
        ADD_FAILURE() << "docs/hosts.md, " << host << ": no line beginning " << begins;
        return {};
    }
    const auto from = at + 1 + begins.size();
    return page.substr(from, page.find('\n', from) - from);
}

// The recipe's words replaced by what this run has in their place (the door where the test built
// it, the BBS's folders, the host's place-holders); each must be there.
std::string Fill(std::string line, const std::vector<std::pair<std::string, std::string>>& with) {
    for (const auto& [word, value] : with) {
        auto at = line.find(word);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << word << " in the recipe's line: " << line;
        }
        for (; at != std::string::npos; at = line.find(word, at + value.size())) {
            line.replace(at, word.size(), value);
        }
    }
    return line;
}

// The door's own folder, where the recipes that start it with a cd keep its files.
std::string DoorFolder(support::TempBbs& b, Launch& l) {
    b.MakeDir("trevolan");
    l.DoorDir = b.PathOf("trevolan");
    return l.DoorDir;
}

// A sysop's wrapper script, with the door where the test built it; the door's own folder, where
// the script goes, is the BBS's trevolan/.
std::string Script(support::TempBbs& b, Launch& l, const std::string& name, std::string text) {
    for (auto at = text.find("/usr/local/bin/trevolan"); at != std::string::npos;
         at = text.find("/usr/local/bin/trevolan")) {
        text.replace(at, 23, Door);
    }
    b.WriteText(name, text);
    std::filesystem::permissions(b.PathOf(name), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    b.MakeDir("trevolan");
    l.DoorDir = b.PathOf("trevolan");
    return b.PathOf(name);
}

// WWIV's LOGOFF_CMD, run through bash -c in the BBS's folder; link is how this form names the
// caller's line.
void WwivLogoff(support::TempBbs& b, Launch& l, const std::pair<std::string, std::string>& link) {
    MakeConfig(b, "CONFIG.RA");
    const std::string door = DoorFolder(b, l);
    l.Program = "/bin/bash";
    l.Args = {"-c", Fill(RecipeLine("WWIV", "LOGOFF_CMD = "),
                         {link,
                          {"/usr/local/bin/trevolan", Door},
                          {"/srv/trevolan", door},
                          {"%C", b.PathOf("wwiv/e/1/temp/chain.txt")},
                          {"%N", "1"}})};
    l.LogFile = door + "/wwiv-1.log";
    l.Env = {"RA=" + b.Dir(), "PATH=/usr/bin:/bin", "WWIV_INSTANCE=1"};
    l.Cwd = b.PathOf("wwiv");
}

const std::vector<Recipe>& Recipes() {
    static const std::vector<Recipe> recipes = {
        {"SynchronetSocket",
         {{"synchronet-3.22a/socket/DOOR32.SYS", "node1/DOOR32.SYS"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             b.MakeDir("xtrn/trevolan");
             // Command Line: /usr/local/bin/trevolan --link=door32:%f+raw --log=...
             l.Args = {"--link=door32:" + b.PathOf("node1/DOOR32.SYS") + "+raw",
                       "--log=" + b.PathOf("door.log")};
             l.Env = {"RA=" + b.Dir(), "SBBSNODE=" + b.PathOf("node1/"), "SBBSNNUM=1"};
             l.Cwd = b.PathOf("xtrn/trevolan");
         },
         {Line::Tcp, 0, 0, false, false},
         {"Joe Caller", "door32:", "(no host file or terminal", "\xff"},
         // The pass-through closes; no signal.
         {{0, 0}}},
        {"SynchronetStdio",
         {{"synchronet-3.22a/stdio/DOOR32.SYS", "node1/DOOR32.SYS"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             b.MakeDir("xtrn/trevolan");
             l.Args = {"--link=stdio", "--dropfile=" + b.PathOf("node1/DOOR32.SYS"),
                       "--log=" + b.PathOf("door.log")};
             l.Env = {"RA=" + b.Dir(), "SBBSNODE=" + b.PathOf("node1/"), "TERM=ansi-bbs"};
             l.Cwd = b.PathOf("xtrn/trevolan");
         },
         {Line::Terminal, 30, 80, false, false},
         {"Joe Caller", "stdio", "from the caller's terminal (80x30)", "\xff"},
         {{SIGHUP, 0}, {SIGTERM, 5000}, {SIGKILL, 5000}}},
        {"Enigma",
         {{"enigma-0.5.0-beta/DOOR.SYS", "drop/node1/DOOR.SYS"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             l.Args = {"--link=stdio", "--charset=utf8",
                       "--dropfile=" + b.PathOf("drop/node1/DOOR.SYS"),
                       "--log=" + b.PathOf("door.log")};
             // node-pty passes the door's env map and no more, with PWD and TERM.
             l.Env = {"RA=" + b.Dir(), "PWD=" + b.PathOf("trevolan"), "TERM=xterm"};
             l.Cwd = b.PathOf("trevolan");
             b.MakeDir("trevolan");
         },
         {Line::Terminal, 40, 100, true, false},
         {"Eve Online", "stdio", "from DOOR.SYS", "\xc2\xa0"},
         // node-pty's kill(): SIGHUP.
         {{SIGHUP, 0}}},
        {"MaximusNG",
         {{"maximus-ng-2026.03/node01/door32.sys", "temp/node01/door32.sys"},
          {"maximus-ng-2026.03/node01/Door.Sys", "temp/node01/Door.Sys"},
          {"maximus-ng-2026.03/node01/Dorinfo1.Def", "temp/node01/Dorinfo1.Def"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             // The menu option's arguments, run through sh -c in Maximus's own folder.
             const std::string door = DoorFolder(b, l);
             std::string arguments = RecipeLine("Maximus NG", "arguments = \"");
             arguments.pop_back();
             l.Program = "/bin/sh";
             l.Args = {"-c", Fill(arguments, {{"/usr/local/bin/trevolan", Door},
                                              {"/srv/trevolan", door},
                                              {"%#", b.PathOf("temp/node01")},
                                              {"%k", "1"}})};
             l.LogFile = door + "/max1.log";
             l.Env = {"RA=" + b.Dir(), "PATH=/usr/bin:/bin"};
             l.Cwd = b.PathOf("maximus");
             b.MakeDir("maximus");
         },
         {Line::UnixSocket, 0, 0, false, true},
         {"Max Power", "door32:", "(no host file or terminal", "\xff"},
         {{SIGTERM, 0}, {SIGKILL, 250}}},
        {"Wwiv",
         {{"wwiv-5.9.0/temp1/chain.txt", "wwiv/e/1/temp/chain.txt"},
          {"wwiv-5.9.0/temp1/door32.sys", "wwiv/e/1/temp/door32.sys"},
          {"wwiv-5.9.0/temp1/door.sys", "wwiv/e/1/temp/door.sys"}},
         // The caller's socket as %H.
         [](support::TempBbs& b, Launch& l) {
             WwivLogoff(b, l, {"%H", "3"});
         },
         {Line::Tcp, 0, 0, false, true},
         {"Will Iv", "telnet:3", "from CHAIN.TXT", "\xff"},
         // The caller's socket closes; WWIV waits for the door.
         {{0, 0}}},
        {"WwivStdio",
         {{"wwiv-5.9.0/temp1/chain.txt", "wwiv/e/1/temp/chain.txt"}},
         // SPAWNOPT[LOGOFF] = STDIO: the same line with --link=stdio, on WWIV's forkpty.
         [](support::TempBbs& b, Launch& l) {
             WwivLogoff(b, l, {"--link=telnet:%H", "--link=stdio"});
         },
         // A pseudo-terminal of a fixed 80x25 with the system's default modes (line mode, echo).
         {Line::Terminal, 25, 80, true, false},
         {"Will Iv", "stdio", "from CHAIN.TXT", "\xff"},
         // At a hang-up WWIV's pump closes the terminal's master and waits.
         {{0, 0}}},
        {"WwivListenSocket",
         {{"wwiv-5.9.0/temp1/chain.txt", "wwiv/e/1/temp/chain.txt"}},
         // SPAWNOPT[LOGOFF] = LISTEN_SOCK: the door connects back to WWIV's port, %Z.
         [](support::TempBbs& b, Launch& l) {
             WwivLogoff(b, l, {"--link=telnet:%H", "--link=tcp:127.0.0.1:%Z"});
         },
         {Line::Listen, 0, 0, false, false},
         {"Will Iv", "tcp:127.0.0.1:", "from CHAIN.TXT", "\xff"},
         // At a hang-up WWIV sends SIGKILL: nothing for the door to do.
         {}},
        {"Magicka",
         {{"magicka-0.9/node1/door32.sys", "magicka/node1/door32.sys"},
          {"magicka-0.9/node1/door.sys", "magicka/node1/door.sys"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             const std::string script =
                 Script(b, l, "magicka/doors/trevolan.sh",
                        "#!/bin/sh\n# trevolan.sh NODE SOCKET\ncd " + b.PathOf("trevolan") +
                            " && exec /usr/local/bin/trevolan --link=telnet:$2 --dropfile=" +
                            b.PathOf("magicka") +
                            "/node$1/door32.sys --log=" + b.PathOf("door.log") + "\n");
             // Socket mode: system("trevolan.sh 1 3").
             l.Program = "/bin/sh";
             l.Args = {"-c", script + " 1 3"};
             l.Env = {"RA=" + b.Dir(), "PATH=/usr/bin:/bin"};
             l.Cwd = b.PathOf("magicka");
         },
         {Line::Tcp, 0, 0, false, true},
         {"Mag Ick", "telnet:3", "(no host file or terminal", "\xff"},
         {{0, 0}}},
        {"ViSiON3",
         {{"vision3-2026.03/DOOR.SYS", "trevolan/node1/DOOR.SYS"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             l.Args = {"--link=stdio", "--log=" + b.PathOf("door.log")};
             // The BBS's own environment, with LINES and COLUMNS from the caller's settings.
             l.Env = {"RA=" + b.Dir(), "PATH=/usr/bin:/bin", "HOME=/home/bbs", "LINES=40",
                      "COLUMNS=80"};
             l.Cwd = b.PathOf("trevolan/node1");
         },
         {Line::Terminal, 40, 80, false, false},
         {"Vic Vision", "stdio", "from DOOR.SYS", "\xff"},
         // Never signalled; the terminal stays open: the idle limit ends the door.
         {}},
        {"EleBBS",
         {},
         [](support::TempBbs& b, Launch& l) {
             b.MakeDir("ele");
             MakeConfig(b, "ele/config.ra");
             b.Write("node1/exitinfo.bbs", {{"name", "Ele Caller"},
                                            {"location", "Utrecht"},
                                            {"ansi", "1"},
                                            {"baud", "38400"},
                                            {"minutes", "45"},
                                            {"screenlength", "25"},
                                            {"menu1", "MAIN"},
                                            {"menudepth", "1"}});
             l.Args = {"--link=stdio", "--log=" + b.PathOf("door.log")};
             l.Env = {"elebbs=" + b.PathOf("ele"), "PATH=/usr/bin:/bin"};
             l.Cwd = b.PathOf("node1");
         },
         {Line::Terminal, 25, 80, true, false},
         {"Ele Caller", "stdio", "", "\xff"},
         {{0, 0}},
         true},
        {"EnvyUnverified",
         {{"envy-unverified/tmp/1/door32.sys", "envy/tmp/1/door32.sys"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             l.Args = {"--link=stdio", "--dropfile=" + b.PathOf("envy/tmp/1"),
                       "--log=" + b.PathOf("door.log")};
             l.Env = {"RA=" + b.Dir()};
             l.Cwd = b.PathOf("trevolan");
             b.MakeDir("trevolan");
         },
         // A client that reports a 0x0 window.
         {Line::Terminal, 0, 0, false, false},
         {"Ned Envy", "stdio", "(no host file or terminal", "\xff"},
         {{0, 0}}},
        {"MysticUnverified",
         {{"mystic-unverified/temp1/door32.sys", "mystic/temp1/door32.sys"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             const std::string script =
                 Script(b, l, "mystic/doors/trevolan.sh",
                        "#!/bin/sh\n# (DD) Exec External Program: trevolan.sh %N\ncd " +
                            b.PathOf("trevolan") +
                            " && exec /usr/local/bin/trevolan --link=stdio --dropfile=" +
                            b.PathOf("mystic") + "/temp$1 --log=" + b.PathOf("door.log") + "\n");
             l.Program = script;
             l.Args = {"1"};
             l.Env = {"RA=" + b.Dir(), "PATH=/usr/bin:/bin"};
             l.Cwd = b.PathOf("mystic");
         },
         {Line::Pipes, 0, 0, false, false},
         {"Ann Smith", "stdio", "(no host file or terminal", "\xff"},
         {{SIGTERM, 0}, {SIGKILL, 250}}},
        {"TalismanUnverified",
         {{"talisman-unverified/temp/2/door32.sys", "talisman/temp/2/door32.sys"},
          {"talisman-unverified/temp/2/door.sys", "talisman/temp/2/door.sys"}},
         [](support::TempBbs& b, Launch& l) {
             MakeConfig(b, "CONFIG.RA");
             const std::string script =
                 Script(b, l, "talisman/doors/trevolan.sh",
                        "#!/bin/sh\n# trevolan.sh NODE SOCKET\nexport RA=" + b.Dir() +
                            " TREVOLAN_DROPFILE=" + b.PathOf("talisman") + "/temp/$1\ncd " +
                            b.PathOf("trevolan") + " && exec /usr/local/bin/trevolan --log=" +
                            b.PathOf("door.log") + "\n");
             l.Program = "/bin/sh";
             l.Args = {"-c", script + " 2 3"};
             l.Env = {"PATH=/usr/bin:/bin"};
             l.Cwd = b.PathOf("talisman");
         },
         {Line::UnixSocket, 0, 0, false, true},
         {"Tal User", "door32:", "(no host file or terminal", "\xff"},
         {{0, 0}}},
    };
    return recipes;
}

Handover Connect(const Recipe& r) {
    switch (r.Link.Kind) {
    case Line::Tcp: return TcpOnFd3();
    case Line::UnixSocket: return StreamPairOnFd3();
    case Line::Pipes: return Pipes();
    case Line::Terminal: return Terminal(r.Link.Rows, r.Link.Columns, r.Link.LineMode);
    case Line::Listen: return ListenForTheDoor();
    }
    return {};
}

// A recipe laid out in a fresh BBS: the host's files, the sample BBS where the door starts.
struct HostRun {
    explicit HostRun(const Recipe& r) {
        for (const auto& [from, to] : r.DropFiles) {
            const std::string text = support::ReadTextFile(std::string(TREVOLAN_SOURCE_DIR) +
                                                           "/tests/data/hosts/" + from);
            EXPECT_FALSE(text.empty()) << from;
            Bbs.WriteText(to, text);
        }
        r.Prepare(Bbs, Run);
        // Test speed only: the door's pauses take no time.
        Run.Env.push_back("TREVOLAN_DELAY_UNIT=0");
        InstallSampleBbs(Run.DoorDir.empty() ? Run.Cwd : Run.DoorDir);
        Link = Connect(r);
        for (std::string& arg : Run.Args) {
            for (auto at = arg.find("%Z"); Link.Port != 0 && at != std::string::npos;
                 at = arg.find("%Z")) {
                arg.replace(at, 2, std::to_string(Link.Port));
            }
        }
    }
    ~HostRun() {
        for (const int fd : Link.Close) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    // The door started as the host starts it; a host that listens then takes its connection.
    Started StartDoor() {
        const Started door = Start(Run, Link);
        pollfd p{Link.Listener, POLLIN, 0};
        if (Link.Listener >= 0 && poll(&p, 1, 10000) == 1) {
            Link.Caller = accept4(Link.Listener, nullptr, nullptr, SOCK_CLOEXEC);
            Link.Close.push_back(Link.Caller);
        }
        return door;
    }
    [[nodiscard]] std::string Log() const {
        return support::ReadTextFile(Run.LogFile.empty() ? Bbs.PathOf("door.log") : Run.LogFile);
    }
    void Keys(const Recipe& r, const std::string& keys) {
        Type(Link.CallerKeys >= 0 ? Link.CallerKeys : Link.Caller,
             r.Link.CallerTelnet ? keys + std::string(1, '\0') : keys);
    }

    support::TempBbs Bbs;
    Launch Run;
    Handover Link;
};

class HostRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(HostRecipe, TheCallerReachesTheMenuSeesByte255OnceAndLogsOff) {
    const Recipe& r = GetParam();
    HostRun s(r);
    ASSERT_TRUE(s.Link.Caller >= 0 || s.Link.Listener >= 0);
    const Started door = s.StartDoor();
    std::string received;
    if (s.Link.Caller >= 0 && ReadUntil(s.Link.Caller, received, "Log off")) {
        // Up from the first entry wraps to the last; Enter, as the caller's client sends it.
        s.Keys(r, Up + "\r");
    }
    int signalled = 0;
    const int code = WaitForExit(door.Pid, milliseconds(20000), signalled);
    received += ReadAll(s.Link.Caller, milliseconds(50));
    const std::string err = ReadAll(door.Stderr);
    close(door.Stderr);
    const std::string log = s.Log();
    EXPECT_NE(log.find("start: caller " + r.Shows.Caller + ", link " + r.Shows.LinkText),
              std::string::npos)
        << log;
    if (!r.Shows.ScreenFrom.empty()) {
        EXPECT_NE(log.find(r.Shows.ScreenFrom), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("MODEM.RA NOT FOUND"), std::string::npos) << log;
    const std::string shown = r.Link.CallerTelnet ? TelnetShown(received) : received;
    // The main menu reached the caller over the host's link, and its last entry left the door.
    EXPECT_NE(shown.find("Infos & bulletins"), std::string::npos) << shown;
    EXPECT_EQ(Count(shown, r.Shows.Glyph255), 1U) << "byte 255 as the caller sees it";
    EXPECT_NE(log.find("leaving to host menu GOODBYE"), std::string::npos) << log;
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(err, "") << "standard error may reach the caller";
    const std::string node = s.Run.Cwd.substr(s.Bbs.Dir().size());
    if (r.WritesExitInfo) {
        // Written back over the host's own file, under its own name, for the host to go on.
        const auto image = s.Bbs.Read(node + "/exitinfo.bbs");
        ASSERT_EQ(image.size(), 2363U);
        EXPECT_EQ(std::string(image.begin() + 1321, image.begin() + 1328), "GOODBYE");
    }
    EXPECT_FALSE(s.Bbs.Exists(node + "/EXITINFO.BBS"));
    if (r.Link.Kind == Line::Terminal) {
        // The host's terminal mode is back as it was.
        termios mode{};
        ASSERT_EQ(tcgetattr(s.Link.DoorIn, &mode), 0);
        EXPECT_EQ((mode.c_lflag & ICANON) != 0, r.Link.LineMode);
        EXPECT_EQ((mode.c_lflag & ECHO) != 0, r.Link.LineMode);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostRecipe, ::testing::ValuesIn(Recipes()),
                         [](const auto& p) { return std::string(p.param.Host); });

std::vector<Recipe> EndedAtAHangup() {
    std::vector<Recipe> ended;
    for (const auto& r : Recipes()) {
        if (!r.Hangup.empty()) {
            ended.push_back(r);
        }
    }
    return ended;
}

class HostHangup : public ::testing::TestWithParam<Recipe> {};

// The host's own sequence while the door waits in the main menu: the door ends with exit code 6
// on the first step, before the host takes the next.
TEST_P(HostHangup, EndsTheDoorAsALostCarrierOnTheFirstStep) {
    const Recipe& r = GetParam();
    HostRun s(r);
    const Started door = s.StartDoor();
    std::string received;
    ASSERT_TRUE(ReadUntil(s.Link.Caller, received, "Log off")) << received;
    const auto start = Steady::now();
    const HangupStep first = r.Hangup.front();
    if (first.Signal == 0) {
        // The caller's end of the line goes.
        for (int& fd : s.Link.Close) {
            if (fd == s.Link.Caller || fd == s.Link.CallerKeys) {
                close(fd);
                fd = -1;
            }
        }
    } else {
        kill(door.Pid, first.Signal);
    }
    const int next = r.Hangup.size() > 1 ? r.Hangup[1].AfterMs : 250;
    int signalled = 0;
    const int code = WaitForExit(door.Pid, milliseconds(std::min(next, 1000)), signalled);
    const auto took = std::chrono::duration_cast<milliseconds>(Steady::now() - start);
    EXPECT_EQ(code, 6) << s.Log();
    EXPECT_EQ(signalled, 0) << "ended by its own exit, not by a signal";
    EXPECT_LT(took.count(), 250);
    EXPECT_NE(s.Log().find("carrier lost"), std::string::npos) << s.Log();
    EXPECT_EQ(ReadAll(door.Stderr, milliseconds(50)), "");
    close(door.Stderr);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostHangup, ::testing::ValuesIn(EndedAtAHangup()),
                         [](const auto& p) { return std::string(p.param.Host); });

} // namespace

namespace {

const Recipe& RecipeOf(std::string_view host) {
    for (const auto& r : Recipes()) {
        if (r.Host == host) {
            return r;
        }
    }
    throw std::runtime_error("no recipe");
}

struct Diagnosis {
    std::string Report; // standard output
    int Code;
    std::string Stderr;
};

// The run as set up, its report read from standard output.
Diagnosis Diagnose(HostRun& s) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return {"", -1, "no pipe"};
    }
    s.Link.DoorOut = out[1];
    const Started door = s.StartDoor();
    close(out[1]);
    Diagnosis d;
    d.Report = ReadAll(out[0]);
    close(out[0]);
    int signalled = 0;
    d.Code = WaitForExit(door.Pid, milliseconds(10000), signalled);
    d.Stderr = ReadAll(door.Stderr);
    close(door.Stderr);
    return d;
}

// --diagnose run as Maximus NG runs the door: the socket it hands over, read from door32.sys; and
// the same line without the recipe's cd, in Maximus's own folder, where no control file is.
TEST(HostDiagnosis, NamesTheHostsHandoverAndTouchesNothing) {
    struct Case {
        bool InDoorFolder;
        std::string Verdict;
        int Code;
    };
    for (const Case& c :
         {Case{true, "verdict: the door would run", 0}, Case{false, "! TREVLN!.CTL MISSING", 1}}) {
        SCOPED_TRACE(c.InDoorFolder ? "with the cd" : "without the cd");
        HostRun s(RecipeOf("MaximusNG"));
        std::string& line = s.Run.Args.back();
        if (!c.InDoorFolder) {
            line = line.substr(line.find("&& ") + 3);
        }
        const std::string before = support::ReadTextFile(s.Bbs.PathOf("temp/node01/door32.sys"));
        line += " --diagnose";
        const auto [report, code, err] = Diagnose(s);
        EXPECT_EQ(err, "");
        for (const std::string& words :
             std::vector<std::string>{"from DOOR32.SYS, as no --link is given",
                                      "telnet socket (descriptor 3): a stream socket",
                                      "name \"Max Power\"", c.Verdict}) {
            EXPECT_NE(report.find(words), std::string::npos) << words << "\n" << report;
        }
        EXPECT_EQ(code, c.Code) << report;
        EXPECT_EQ(ReadAll(s.Link.Caller, milliseconds(50)), "");
        EXPECT_EQ(support::ReadTextFile(s.Bbs.PathOf("temp/node01/door32.sys")), before);
        EXPECT_FALSE(s.Bbs.Exists("maximus/EXITINFO.BBS"));
        EXPECT_FALSE(s.Bbs.Exists("trevolan/EXITINFO.BBS"));
    }
}

// A BBSDEV.DRP that breaks its format is named with its line, and the next drop file serves.
TEST(HostDiagnosis, ABrokenBbsDevDrpIsNamedWithItsLine) {
    const Recipe& synchronet = RecipeOf("SynchronetStdio");
    HostRun s(synchronet);
    s.Bbs.WriteText("node1/BBSDEV.DRP",
                    support::ReadTextFile(std::string(TREVOLAN_SOURCE_DIR) +
                                          "/tests/data/hosts/bbsdev-1.0/broken/BBSDEV.DRP"));
    s.Run.Env.push_back("BBSDEV_DRP=" + s.Bbs.PathOf("node1/BBSDEV.DRP"));
    // No --dropfile: the host's BBSDEV.DRP is read first.
    s.Run.Args = {"--link=stdio", "--diagnose"};
    const std::string report = Diagnose(s).Report;
    EXPECT_NE(report.find("BBSDEV.DRP line 2: communications type 'modem' is not local, stdio or "
                          "socket: the next drop file is tried"),
              std::string::npos)
        << report;
}

} // namespace

namespace {

// The main menu as a caller's terminal shows it, for a caller of the Synchronet recipe.
std::string MenuBytes(const std::vector<std::string>& extraArgs) {
    HostRun s(RecipeOf("SynchronetSocket"));
    s.Run.Args.insert(s.Run.Args.end(), extraArgs.begin(), extraArgs.end());
    const Started door = s.StartDoor();
    std::string received;
    EXPECT_TRUE(ReadUntil(s.Link.Caller, received, "Log off")) << received;
    // The rest of the menu's last line, while the door waits for a key.
    const auto settle = Steady::now() + milliseconds(200);
    while (Steady::now() < settle) {
        pollfd p{s.Link.Caller, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(s.Link.Caller, buffer, sizeof buffer);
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
