#include "platform/posix/SysopSocket.h"
#include "platform/posix/UnixSocket.h"

#include "tests/doubles/RecordingKeys.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class NoLog final : public platform::Log {
public:
    void Write(std::string_view) override {}
};

// A client of the sysop socket at path: a connected descriptor, or -1.
int Connect(const std::string& path) {
    sockaddr_un address{};
    std::string error;
    return posix::SysopSocketAddress(path, address, error) ? posix::ConnectTo(address) : -1;
}

void Fill(base::ScreenImage& screen, int round) {
    for (int r = 1; r <= screen.Rows; ++r) {
        for (int c = 0; c < screen.Columns; ++c) {
            // A new colour in every cell makes each frame as long as frames get.
            screen.Row(r)[static_cast<std::size_t>(c)] =
                base::Cell{static_cast<std::uint8_t>('A' + (round + r + c) % 26),
                           static_cast<std::uint8_t>((round + c) % 128)};
        }
        screen.MarkDirty(r);
    }
}

// A door's sysop socket with one monitor attached to it.
class AttachedMonitor : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        door = posix::SysopSocket::Open(dir.PathOf("s"), log, error);
        ASSERT_TRUE(door) << error;
        monitor = Connect(dir.PathOf("s"));
        ASSERT_GE(monitor, 0);
        door->CollectKeys(keys);
    }
    void TearDown() override {
        if (monitor >= 0) {
            close(monitor);
        }
    }

    support::TempBbs dir;
    NoLog log;
    std::unique_ptr<posix::SysopSocket> door;
    int monitor = -1;
    doubles::RecordingKeys keys;
};

// A monitor that stops reading never holds the door up, and once it reads again it is brought
// to the current screen, not through a backlog.
TEST_F(AttachedMonitor, AMonitorThatFallsBehindCatchesUpWithTheCurrentScreen) {
    ASSERT_TRUE(door->Attached());
    EXPECT_TRUE(door->SysopPresent());

    base::ScreenImage screen;
    constexpr int Rounds = 400; // far more than the socket buffers hold
    for (int round = 0; round < Rounds; ++round) {
        Fill(screen, round);
        door->Present(screen);
    }
    support::VirtualTerminal terminal;
    std::size_t received = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string bytes = support::ReadAvailable(monitor);
        received += bytes.size();
        terminal.Feed(bytes);
        door->PresentNow(screen); // before a wait: whatever is still owed goes out
    }
    for (int r = 1; r <= screen.Rows; ++r) {
        std::string expected;
        for (int c = 0; c < screen.Columns; ++c) {
            expected.push_back(static_cast<char>(screen.Row(r)[static_cast<std::size_t>(c)].Char));
        }
        ASSERT_EQ(terminal.Row(r), expected) << "row " << r;
    }
    for (int c = 1; c <= screen.Columns; ++c) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X",
                      screen.Row(1)[static_cast<std::size_t>(c - 1)].Attribute);
        ASSERT_EQ(terminal.AttributeAt(c, 1), hex) << "column " << c;
    }
    std::string one;
    platform::FrameState fresh;
    platform::AppendFrame(one, screen, fresh);
    EXPECT_LT(received, one.size() * Rounds / 4) << "frames were skipped, not queued";

    const std::string typed("x\0\x48", 3);
    ASSERT_EQ(write(monitor, typed.data(), typed.size()), 3);
    door->CollectKeys(keys);
    EXPECT_EQ(keys.Text, "120 0 72 ");
    close(monitor);
    monitor = -1;
    door->CollectKeys(keys);
    EXPECT_FALSE(door->Attached());
    EXPECT_FALSE(door->SysopPresent()) << "the loops only a sysop can end may end now";
}

// Connects as another user (a child that drops to nobody) and reports whether the door closed
// the connection on it: 0 closed, 1 kept open, 2 could not connect at all.
pid_t ConnectAsAnotherUser(const std::string& path) {
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    if (setgid(65534) != 0 || setuid(65534) != 0) {
        _exit(3);
    }
    const int fd = Connect(path);
    if (fd < 0) {
        _exit(2);
    }
    (void)!write(fd, "x", 1);
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    _exit(poll(&p, 1, 5000) > 0 && read(fd, &c, 1) <= 0 ? 0 : 1);
}

TEST(SysopSocket, AMonitorOfAnotherUserIsRefusedAndTheDoorGoesOn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a client of another user needs a test run as root to drop to it";
    }
    struct Lines final : platform::Log {
        void Write(std::string_view line) override { Written.emplace_back(line); }
        std::vector<std::string> Written;
    };
    support::TempBbs dir;
    Lines log;
    std::string error;
    auto door = posix::SysopSocket::Open(dir.PathOf("s"), log, error);
    ASSERT_TRUE(door) << error;
    // Opened up on purpose, so that the check on the peer is what stands in the way.
    ASSERT_EQ(chmod(dir.Dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.PathOf("s").c_str(), 0666), 0);
    doubles::RecordingKeys keys;
    const pid_t child = ConnectAsAnotherUser(dir.PathOf("s"));
    ASSERT_GT(child, 0);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        door->CollectKeys(keys);
        pollfd none{-1, 0, 0};
        poll(&none, 1, 10);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: left connected, 2: could not connect";
    EXPECT_EQ(keys.Text, "") << "no key of the other user's reaches the door";
    EXPECT_NE(
        std::find(log.Written.begin(), log.Written.end(), "sysop monitor of another user refused"),
        log.Written.end());

    EXPECT_FALSE(door->Attached());

    // The sysop's own monitor attaches as ever and is heard.
    const int own = Connect(dir.PathOf("s"));
    ASSERT_GE(own, 0);
    door->CollectKeys(keys);
    EXPECT_TRUE(door->Attached());
    ASSERT_EQ(write(own, "y", 1), 1);
    door->CollectKeys(keys);
    EXPECT_EQ(keys.Text, "121 ");
    close(own);
}

// A burst of work between two waits reaches the monitor as a frame or two, not a frame per
// look for keys: lines that scroll away within it are never sent. The wait's frame brings the
// monitor to the screen.
TEST_F(AttachedMonitor, ChangesBetweenTwoWaitsAreGatheredIntoFrames) {
    base::ScreenImage screen;
    door->PresentNow(screen);
    support::VirtualTerminal terminal;
    terminal.Feed(support::ReadAvailable(monitor, 50));

    // The screen scrolls a line at a time. What a frame at every look would have cost is
    // counted on a copy first, so that the looks themselves follow each other closely, as in a
    // burst of work, even in a slow build on a loaded machine.
    const auto scrollOneLine = [](base::ScreenImage& image, int line) {
        std::rotate(image.RowMap.begin(), image.RowMap.begin() + 1, image.RowMap.begin() + 25);
        const std::string text = "line " + std::to_string(line) + " of a long screen";
        auto row = image.Row(25);
        for (std::size_t c = 0; c < 80; ++c) {
            row[c] = base::Cell{static_cast<std::uint8_t>(c < text.size() ? text[c] : ' '), 7};
        }
    };
    constexpr int Lines = 200;
    std::size_t everyLook = 0;
    {
        base::ScreenImage copy = screen;
        platform::FrameState each;
        each.Valid = false;
        std::string ignored;
        platform::AppendFrame(ignored, copy, each);
        for (int line = 0; line < Lines; ++line) {
            scrollOneLine(copy, line);
            std::string frame;
            platform::AppendFrame(frame, copy, each);
            everyLook += frame.size();
        }
    }
    for (int line = 0; line < Lines; ++line) {
        scrollOneLine(screen, line);
        door->Present(screen);
    }
    door->PresentNow(screen);
    const std::string got = support::ReadAvailable(monitor, 50);
    terminal.Feed(got);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(terminal.Row(r), platform::ScreenRowText(screen, r)) << "row " << r;
    }
    EXPECT_LT(got.size(), everyLook / 4);
}

} // namespace
