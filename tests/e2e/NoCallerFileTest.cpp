// The built door on a link that can carry only a caller at the far end, in a node directory that
// holds no EXITINFO.BBS and no drop file: it ends at once with exit code 1 and names the files it
// looked for and where, instead of a local session that nobody can use or end.
#include "tests/e2e/TtyTmux.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Quote;

enum class Way { Listen, Connect, Telnet, Fd };

struct NoCallerCase {
    const char* Name;
    Way How;
    bool DropFile; // a DOOR32.SYS that names the caller: the run goes on until the line ends
};

void PrintTo(const NoCallerCase& c, std::ostream* os) {
    *os << c.Name;
}

int ListeningPort(int listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    void* raw = &address;
    getsockname(listener, static_cast<sockaddr*>(raw), &size);
    return ntohs(address.sin_port);
}

class NoCallerFile : public ::testing::TestWithParam<NoCallerCase> {
protected:
    void SetUp() override {
        node = bbs.PathOf("node");
        const auto made = support::MakeSampleNode(node, "38400");
        ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
        std::filesystem::remove(node + "/EXITINFO.BBS");
    }
    void TearDown() override {
        for (const int fd : open) {
            close(fd);
        }
    }

    // The door on the link, run through sh from the node directory; the caller's end of the line
    // in caller.
    std::unique_ptr<e2e::Child> Start(int& caller) {
        std::string link;
        int inherited = -1;
        switch (GetParam().How) {
        case Way::Listen: link = "listen:127.0.0.1:" + std::to_string(support::FreePort()); break;
        case Way::Connect: {
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            void* raw = &address;
            EXPECT_EQ(bind(listener, static_cast<sockaddr*>(raw), sizeof address), 0);
            EXPECT_EQ(listen(listener, 1), 0);
            open.push_back(listener);
            link = "tcp:127.0.0.1:" + std::to_string(ListeningPort(listener));
            caller = listener; // accepted below
            break;
        }
        case Way::Telnet:
        case Way::Fd: {
            int pair[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            fcntl(pair[1], F_SETFD, FD_CLOEXEC);
            inherited = pair[0];
            caller = pair[1];
            open.push_back(pair[1]);
            link = (GetParam().How == Way::Telnet ? "telnet:" : "fd:") + std::to_string(pair[0]);
            break;
        }
        }
        if (GetParam().DropFile) {
            bbs.WriteText("node/DOOR32.SYS",
                          "2\r\n" + std::to_string(inherited) +
                              "\r\n38400\r\nSample BBS\r\n1\r\nJoe Caller\r\nJoe\r\n"
                              "20\r\n45\r\n1\r\n1\r\n");
        }
        auto door = std::make_unique<e2e::Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "cd " + Quote(node) + " && RA=" + Quote(node) + " exec " +
                                         TREVOLAN_BINARY +
                                         " --local=none --delay-unit=1 --link=" + link},
            bbs.PathOf("door.out"), bbs.PathOf("door.err"));
        if (inherited >= 0) {
            close(inherited); // the door's own copy alone keeps the line
        }
        if (GetParam().How == Way::Connect) {
            caller = accept4(caller, nullptr, nullptr, SOCK_CLOEXEC);
            open.push_back(caller);
        } else if (GetParam().How == Way::Listen) {
            const int port = std::stoi(link.substr(link.rfind(':') + 1));
            EXPECT_TRUE(
                e2e::WaitUntil([&] { return (caller = support::ConnectLoopback(port)) >= 0; }));
            open.push_back(caller);
        }
        return door;
    }

    support::TempBbs bbs;
    std::string node;
    std::vector<int> open;
};

TEST_P(NoCallerFile, EndsAtOnceWithOneAndNamesTheFilesLookedFor) {
    int caller = -1;
    auto door = Start(caller);
    ASSERT_TRUE(door->Started());
    ASSERT_GE(caller, 0);
    if (GetParam().DropFile) {
        // A caller the drop file names is served: the door runs until the line ends.
        EXPECT_EQ(door->Wait(std::chrono::milliseconds(700)), -1) << "the run goes on";
        shutdown(caller, SHUT_RDWR);
        EXPECT_EQ(door->Wait(), 6);
        return;
    }
    ASSERT_EQ(door->Wait(std::chrono::seconds(5)), 1);
    const std::string err = e2e::ReadFile(bbs.PathOf("door.err"));
    EXPECT_NE(err.find("no EXITINFO.BBS in " + node + " (the current directory)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("no drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF"), std::string::npos)
        << err;
    EXPECT_NE(err.find("(exit code 1)"), std::string::npos) << err;
    // The caller's end of the line is let go, with nothing but the telnet greeting of listen:.
    std::string got;
    EXPECT_TRUE(e2e::WaitUntil([&] {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return n == 0;
    })) << "the line ends with the door";
    for (std::size_t i = 0; i < got.size(); i += 3) {
        EXPECT_EQ(static_cast<unsigned char>(got[i]), 0xFF) << "only telnet commands: " << got;
    }
}

INSTANTIATE_TEST_SUITE_P(RemoteOnlyLinks, NoCallerFile,
                         ::testing::Values(NoCallerCase{"Listen", Way::Listen, false},
                                           NoCallerCase{"Tcp", Way::Connect, false},
                                           NoCallerCase{"TelnetSocket", Way::Telnet, false},
                                           NoCallerCase{"FdSocket", Way::Fd, false},
                                           NoCallerCase{"FdSocketWithDropFile", Way::Fd, true}),
                         [](const auto& row) { return std::string(row.param.Name); });

} // namespace
