// trevolan-watch run for real on TCP sockets: nobody gets a page, a script or a WebSocket without
// the sysop's token, on any address; the token made at start is printed and kept only where the
// sysop can read it; and descriptors running out neither spin the tool nor stop it answering.
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What came back for one request. Status stays 0 when no connection was made, the request could
// not be sent whole or the answer does not begin as HTTP/1.1, so a check of the status fails in
// those cases too.
struct Reply {
    int Status = 0;
    std::string Head; // the status line and the headers
    std::string Body;
};

// How to start the tool. Left as it is, it gives the plain case: loopback, a port the system
// picks, no limit set on descriptors, and standard error as an ordinary pipe.
struct WatchStart {
    std::string Listen = "127.0.0.1:0";
    std::vector<std::string> Extra;
    int Descriptors = 0;          // a limit of so many descriptors, 0 for none
    bool ErrorsToJournal = false; // standard error as systemd's journal hands it over
    // Two starts given the same folder share the token file in it, which is how a restart is
    // tested.
    std::string Runtime;          // $XDG_RUNTIME_DIR, else a folder of its own
};

// trevolan-watch started on an address with a sockets folder of its own.
class Watch {
public:
    // Starts the tool and reads its standard error until it says that it shows the nodes, closes
    // it, or five seconds have gone. If it does not come up, Port stays 0: a test can assert on
    // that first and print Said to tell why.
    explicit Watch(const WatchStart& start)
        : runtimeDir(start.Runtime.empty() ? runtime.Dir() : start.Runtime) {
        std::vector<std::string> argv{TREVOLAN_WATCH_BINARY, "--sockets=" + sockets.Dir(),
                                      "--listen=" + start.Listen};
        argv.insert(argv.end(), start.Extra.begin(), start.Extra.end());
        int err[2];
        // Both ends close on exec. The copy that dup2 puts on 2 does not have that flag, so the
        // tool keeps the pipe as its standard error alone.
        if (pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid = fork();
        // The child must leave this block through execv or _exit: going on would run the rest of
        // the tests a second time.
        if (pid == 0) {
            dup2(err[1], 2);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            // Set after the fork, so the environment of the test program stays as it was.
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            // The tests may run under systemd themselves; a value inherited from there must not
            // decide what the tool prints.
            unsetenv("JOURNAL_STREAM");
            if (start.ErrorsToJournal) {
                // systemd names the journal's stream by device and inode, as "device:inode". Here
                // the numbers are those of the pipe, so they match the tool's standard error as
                // they would under the journal. This has to come after dup2, when 2 is the pipe.
                struct stat st {};
                fstat(2, &st);
                const std::string stream =
                    std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
                setenv("JOURNAL_STREAM", stream.c_str(), 1);
            }
            if (start.Descriptors > 0) {
                const auto n = static_cast<rlim_t>(start.Descriptors);
                // Soft and hard limit alike, so that the tool cannot raise its own without
                // privileges.
                const rlimit limit{n, n};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<char*> args;
            for (auto& a : argv) {
                args.push_back(a.data());
            }
            // execv finds the end of the arguments by this null. The pointers lead into argv,
            // which must stay unchanged until then.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached if execv failed. _exit skips the exit handlers and the buffered output that
            // the child has copied from the test program.
            _exit(127);
        }
        // With a write end still open here, the pipe would not end when the tool does, and the
        // loop below would wait out its five seconds.
        close(err[1]);
        errors = err[0];
        // The first lines: where to open it, and what it shows.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Said.find("showing the nodes") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{errors, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            // Waiting 100 ms at a time lets the loop see its deadline. If nothing came, n is still
            // 0 and the append adds nothing; a read of 0 means that the tool has closed its end.
            if (poll(&p, 1, 100) == 1 && (n = read(errors, buffer, sizeof buffer)) <= 0) {
                break;
            }
            Said.append(buffer, static_cast<std::size_t>(n));
        }
        const auto at = Said.find("http://");
        if (at != std::string::npos) {
            const auto colon = Said.find(
                ':', Said.find(']', at) == std::string::npos ? at + 7 : Said.find(']', at));
            Port = std::stoi(Said.substr(colon + 1));
        }
        const auto query = Said.find("?token=");
        if (query != std::string::npos) {
            // The token ends with its line or at a comma: from "?token=TOKEN, the token in"
            // Printed gets the word TOKEN. The 7 is the length of "?token=".
            Printed = Said.substr(query + 7, Said.find_first_of(",\n", query) - query - 7);
        }
    }
    ~Watch() {
        // A pid of -1, from a pipe or fork that failed, must not reach kill, which takes it to
        // mean every process it may signal. Waiting leaves no zombie and means that the tool is
        // gone before the next one starts.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (errors >= 0) {
            close(errors);
        }
    }
    // A copy would stop the same process and close the same descriptor a second time.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    [[nodiscard]] std::string TokenFile() const { return runtimeDir + "/trevolan-watch/token"; }
    // The first line without its line end; a file that has no line end is taken whole.
    [[nodiscard]] std::string KeptToken() const {
        const std::string kept = support::ReadTextFile(TokenFile());
        return kept.substr(0, kept.find('\n'));
    }
    [[nodiscard]] int Pid() const { return pid; }

    support::TempBbs sockets;
    // Declared before runtimeDir, which is made from it: members are built in this order.
    support::TempBbs runtime;
    std::string runtimeDir;
    std::string Said;
    std::string Printed;
    int Port = 0;

private:
    pid_t pid = -1;
    int errors = -1;
};

// Opens a TCP connection and gives its descriptor, which the caller closes, or -1. A colon in the
// address means IPv6, so the address comes without port or brackets, as "::1".
int Connect(const std::string& address, int port) {
    // Big enough for either family, and zeroed so that the fields not set below are 0.
    sockaddr_storage at{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* six = reinterpret_cast<sockaddr_in6*>(&at);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &six->sin6_addr);
        length = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&at);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &four->sin_addr);
        length = sizeof *four;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&at), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on a connection of its own, the reply read to its end (or for so long).
Reply Request(const std::string& address, int port, const std::string& head,
              std::chrono::seconds limit = std::chrono::seconds(2)) {
    // head must end with a line break, as what Get returns does, because one more header and the
    // blank line go straight after it.
    Reply reply;
    const int fd = Connect(address, port);
    if (fd < 0) {
        return reply;
    }
    const std::string request = head + "Connection: close\r\n\r\n";
    // If the tool has closed its end, MSG_NOSIGNAL makes this an error and not a SIGPIPE, which
    // would end the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        close(fd);
        return reply;
    }
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        char buffer[65536];
        ssize_t n = 0;
        if (poll(&p, 1, 100) == 1 && (n = recv(fd, buffer, sizeof buffer, 0)) <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        // A WebSocket's answer stays open: its head is all there is to read.
        if (got.starts_with("HTTP/1.1 101") && got.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    close(fd);
    // Without a blank line the whole answer goes into Head. With one, Head stops before it and so
    // lacks the line break of its last header.
    const auto split = got.find("\r\n\r\n");
    reply.Head = got.substr(0, split);
    reply.Body = split == std::string::npos ? "" : got.substr(split + 4);
    if (got.starts_with("HTTP/1.1 ")) {
        // "HTTP/1.1 " is nine characters long, so in "HTTP/1.1 401" the three digits start at 9.
        reply.Status = std::stoi(got.substr(9, 3));
    }
    return reply;
}

// headers is empty or made of whole lines, each with its line break. The blank line that ends a
// request is left to Request.
std::string Get(const std::string& target, const std::string& host, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers;
}

// What turns a GET into a request for a WebSocket. There is no token in it, so that a case can add
// the cookie or leave it out.
constexpr const char* WebSocketHeaders = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                         "Sec-WebSocket-Version: 13\r\n";

struct Address {
    const char* Name;
    const char* Listen;  // what the tool is given, port 0
    const char* Connect; // where the test reaches it
    const char* Host;    // the Host header a browser sends there
};

class EveryAddress : public testing::TestWithParam<Address> {};

// Every request without the whole token gets 401 and the way in, whatever it asks for and on
// whatever address; with it, by query, cookie or Bearer header, the page is served.
TEST_P(EveryAddress, NothingIsServedWithoutTheToken) {
    const Address& a = GetParam();
    WatchStart watchStart;
    watchStart.Listen = std::string(a.Listen) + ":0";
    Watch watch(watchStart);
    ASSERT_GT(watch.Port, 0) << watch.Said;
    const std::string token = watch.KeptToken();
    // The cases use the token from the file, so it must first be the one the sysop was shown.
    ASSERT_EQ(watch.Printed, token) << watch.Said;
    const std::string host = std::string(a.Host) + ":" + std::to_string(watch.Port);
    const std::string cookie = "Cookie: trevolan-watch=" + token + "\r\n";
    struct Case {
        const char* Name;
        std::string Target;
        std::string Headers;
        int Status;
    };
    // The wrong tokens are near misses: one of the right length shifted by a character, one with a
    // character too many, one cut to 63, and one of 64 zeros. The right one as a Basic password is
    // refused too. On the page itself the query gives 303 and a cookie, on the style sheet 200 at
    // once. A WebSocket asked for by another site's page has the right cookie and still gets 403.
    const Case cases[] = {
        {"Page", "/", "", 401},
        {"Script", "/watch.js", "", 401},
        {"Terminal", "/xterm.js", "", 401},
        {"StyleSheet", "/xterm.css", "", 401},
        {"Icon", "/favicon.ico", "", 401},
        {"Elsewhere", "/nodes", "", 401},
        {"WebSocket", "/ws", WebSocketHeaders, 401},
        {"WebSocketWithAWrongCookie", "/ws",
         std::string(WebSocketHeaders) + "Cookie: trevolan-watch=" + token.substr(1) + "x\r\n",
         401},
        {"WrongBearer", "/", "Authorization: Bearer " + token + "x\r\n", 401},
        {"BearerCutShort", "/", "Authorization: Bearer " + token.substr(0, 63) + "\r\n", 401},
        {"WrongQuery", "/?token=" + std::string(64, '0'), "", 401},
        {"TokenAsBasicPassword", "/", "Authorization: Basic " + token + "\r\n", 401},
        {"Bearer", "/", "Authorization: Bearer " + token + "\r\n", 200},
        {"Cookie", "/watch.js", cookie, 200},
        {"Query", "/xterm.css?token=" + token, "", 200},
        {"QueryOnThePageBecomesACookie", "/?token=" + token, "", 303},
        {"WebSocketWithTheCookie", "/ws", std::string(WebSocketHeaders) + cookie, 101},
        {"WebSocketFromAnotherSitesPage", "/ws",
         std::string(WebSocketHeaders) + cookie + "Origin: http://elsewhere.example\r\n", 403},
    };
    for (const Case& c : cases) {
        const Reply reply = Request(a.Connect, watch.Port, Get(c.Target, host, c.Headers));
        EXPECT_EQ(reply.Status, c.Status) << a.Name << " " << c.Name << ":\n" << reply.Head;
        // A refusal tells how to get in, whether a page or a WebSocket was asked for, and must not
        // give away the token.
        if (c.Status == 401) {
            EXPECT_NE(reply.Body.find("trevolan-watch: open http://HOST:PORT/?token="),
                      std::string::npos)
                << c.Name << ": the way in\n"
                << reply.Body;
            EXPECT_NE(reply.Body.find("--token-file"), std::string::npos) << c.Name;
            EXPECT_NE(reply.Head.find("WWW-Authenticate: Bearer"), std::string::npos) << c.Name;
            EXPECT_EQ(reply.Body.find(token), std::string::npos) << c.Name;
        }
    }
    const Reply page =
        Request(a.Connect, watch.Port, Get("/", host, "Authorization: Bearer " + token + "\r\n"));
    EXPECT_NE(page.Head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(page.Head.find("X-Frame-Options: DENY"), std::string::npos);
    EXPECT_NE(page.Body.find("<title>trevolan-watch</title>"), std::string::npos);
    // The browser trades the token in the address for a cookie and is sent on to the bare page, so
    // the token does not stay in the address bar.
    const Reply moved = Request(a.Connect, watch.Port, Get("/?token=" + token, host, ""));
    EXPECT_NE(moved.Head.find("Set-Cookie: trevolan-watch=" + token +
                              "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << moved.Head;
    // The line break pins the target to "/" with no query after it. It is found because Location
    // is not the last header, whose line break Head leaves out.
    EXPECT_NE(moved.Head.find("Location: /\r\n"), std::string::npos) << moved.Head;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryAddress,
    testing::Values(Address{"Loopback", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                    Address{"LoopbackByName", "127.0.0.1", "127.0.0.1", "localhost"},
                    Address{"LoopbackSix", "[::1]", "::1", "[::1]"},
                    Address{"EveryAddress", "0.0.0.0", "127.0.0.1", "bbs.example"}),
    [](const testing::TestParamInfo<Address>& a) { return std::string(a.param.Name); });

TEST(WatchServer, ALoopbackPageUnderAnotherSitesNameIsRefusedEvenWithTheToken) {
    Watch watch(WatchStart{});
    ASSERT_GT(watch.Port, 0) << watch.Said;
    const Reply reply =
        Request("127.0.0.1", watch.Port,
                Get("/", "rebound.example", "Authorization: Bearer " + watch.KeptToken() + "\r\n"));
    EXPECT_EQ(reply.Status, 401) << reply.Head;
}

TEST(WatchServer, TheMadeTokenIsPrintedOnlyWhereTheSysopReadsIt) {
    support::TempBbs runtime;
    std::string kept;
    {
        WatchStart watchStart;
        // The folder belongs to the test and not to this Watch, so the token file outlives it. The
        // end of the block stops the first tool before the second one starts.
        watchStart.Runtime = runtime.Dir();
        Watch watch(watchStart);
        kept = watch.KeptToken();
        // From the very start of the output to the line end, so nothing comes before the address
        // and nothing follows the token.
        EXPECT_TRUE(watch.Said.starts_with("trevolan-watch: open http://127.0.0.1:" +
                                           std::to_string(watch.Port) + "/?token=" + kept + "\n"))
            << watch.Said;
    }
    // A restart keeps the token, so that an open page gets in again.
    WatchStart againStart;
    againStart.Runtime = runtime.Dir();
    Watch again(againStart);
    EXPECT_EQ(again.Printed, kept) << again.Said;
    // Into the journal goes where the token is, not the token.
    WatchStart journalStart;
    journalStart.ErrorsToJournal = true;
    Watch journal(journalStart);
    ASSERT_GT(journal.Port, 0) << journal.Said;
    // An empty kept token would be found at 0, so this fails as well when there was no token to
    // look for.
    EXPECT_EQ(journal.Said.find(journal.KeptToken()), std::string::npos) << journal.Said;
    EXPECT_NE(journal.Said.find("?token=TOKEN, the token in " + journal.TokenFile()),
              std::string::npos)
        << journal.Said;
}

TEST(WatchServer, ATokenFileOthersMayReadOrAShortTokenIsRefusedAtStart) {
    support::TempBbs dir;
    struct Case {
        const char* Name;
        const char* Token;
        mode_t Mode;
        const char* Why;
    };
    // Each file has one thing wrong: the first token is long enough but its file is readable by
    // others, the second is in a private file but has 6 characters.
    const Case cases[] = {
        {"OthersMayRead", "sysop-secret-7f3a9c", 0644, "may be read by others (mode 0644)"},
        {"Short", "secret", 0600, "is 6 characters long: at least 16 are needed"},
    };
    for (const Case& c : cases) {
        dir.WriteText(c.Name, std::string(c.Token) + "\n");
        // The mode is set after writing and checked, since the umask would otherwise have a say in
        // it.
        ASSERT_EQ(chmod(dir.PathOf(c.Name).c_str(), c.Mode), 0);
        // Run to its end, not started as a Watch: the tool is expected to give up by itself with
        // exit code 1.
        const auto result =
            support::RunProgram({TREVOLAN_WATCH_BINARY, "--sockets=" + dir.Dir(),
                                 "--listen=127.0.0.1:0", "--token-file=" + dir.PathOf(c.Name)},
                                {"PATH=/usr/bin:/bin"}, dir.Dir());
        EXPECT_EQ(result.ExitCode, 1) << c.Name;
        EXPECT_NE(result.Stderr.find(c.Why), std::string::npos) << c.Name << ": " << result.Stderr;
        // The message gives the reason and must not repeat the token, however short it is.
        EXPECT_EQ(result.Stderr.find(c.Token), std::string::npos) << c.Name;
    }
    // The sysop's own token is taken, and not printed.
    dir.WriteText("good", "sysop-secret-7f3a9c\n");
    ASSERT_EQ(chmod(dir.PathOf("good").c_str(), 0600), 0);
    WatchStart watchStart;
    watchStart.Extra = {"--token-file=" + dir.PathOf("good")};
    Watch watch(watchStart);
    ASSERT_GT(watch.Port, 0) << watch.Said;
    EXPECT_EQ(watch.Said.find("sysop-secret"), std::string::npos) << watch.Said;
    // Shows that the given token is the one in force, not merely that the tool started.
    EXPECT_EQ(Request("127.0.0.1", watch.Port,
                      Get("/", "127.0.0.1", "Authorization: Bearer sysop-secret-7f3a9c\r\n"))
                  .Status,
              200);
}

// A door's socket that takes the tool's connection and says nothing: each holds one of the
// tool's descriptors.
int SilentDoor(const std::string& path) {
    // Nothing calls accept on this socket. The kernel completes a connection while there is room
    // in the queue of listen, so the tool believes it is attached. The caller closes the
    // descriptor; -1 means that the path could not be bound or listened on.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // The struct is zeroed and the last byte left alone, so the path ends in a zero whatever its
    // length.
    std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Under a limit of 64 descriptors, with doors holding some and 100 connections that never send a
// request: the tool neither spins nor stops answering, and what it cannot keep it closes at once.
TEST(WatchServer, RunningOutOfDescriptorsNeitherSpinsNorStopsTheAnswers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    // The sanitizers test memory through a pipe of their own: out of descriptors, they take
    // every check for a fault.
    GTEST_SKIP() << "not under the sanitizers, which need descriptors of their own";
#endif
#endif
    WatchStart watchStart;
    watchStart.Descriptors = 64;
    Watch watch(watchStart);
    ASSERT_GT(watch.Port, 0) << watch.Said;
    std::vector<int> doors;
    for (int n = 1; n <= 24; ++n) {
        // They go into the folder the tool was given with --sockets, named node1.sock to
        // node24.sock.
        doors.push_back(SilentDoor(watch.sockets.PathOf("node" + std::to_string(n) + ".sock")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the tool attaches to them
    std::vector<int> idle;
    for (int n = 0; n < 100; ++n) {
        // connect succeeds as soon as the kernel has queued the connection, before the tool
        // accepts it, so this holds for those the tool cannot keep too.
        idle.push_back(Connect("127.0.0.1", watch.Port));
        ASSERT_GE(idle.back(), 0);
    }
    // The connections it cannot keep are closed, not left waiting in the queue.
    const auto closedOnes = [&idle] {
        int closed = 0;
        for (const int fd : idle) {
            pollfd p{fd, POLLIN, 0};
            char c = 0;
            // A connection closed by the tool is readable and gives 0 bytes; one still open and
            // silent does not make poll return. Peeking takes nothing away, so the count can be
            // made again.
            if (poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                ++closed;
            }
        }
        return closed;
    };
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 64 descriptors less 24 doors leave 40, and the tool needs some for itself. The test allows
    // it 32 idle connections, so at least 68 of the 100 must be closed. That takes a moment, hence
    // the wait of up to ten seconds.
    while (closedOnes() < 100 - 32 && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(closedOnes(), 100 - 32);
    // Measured while the idle connections are still open on this side and the tool is still short
    // of descriptors.
    const long before = support::CpuTicks(watch.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = support::CpuTicks(watch.Pid()) - before;
    // A tool that tries to accept again at once uses the whole second.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks in one second";
    // The idle connections are held until after this request, so it has to be answered under the
    // same shortage; it gets ten seconds in place of two.
    const Reply reply =
        Request("127.0.0.1", watch.Port,
                Get("/", "127.0.0.1", "Authorization: Bearer " + watch.KeptToken() + "\r\n"),
                std::chrono::seconds(10));
    EXPECT_EQ(reply.Status, 200) << reply.Head;
    for (const int fd : idle) {
        close(fd);
    }
    for (const int fd : doors) {
        close(fd);
    }
}

} // namespace
