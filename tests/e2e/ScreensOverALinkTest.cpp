// A screen file, the press-enter prompt and the logout animation sent to a caller at the far end
// of a real socket link, decoded there by a terminal emulator: the caller sees what the sysop's
// local screen shows.
#include "app/Animations.h"
#include "base/Cp437.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/FileDisplay.h"
#include "door/Session.h"
#include "platform/MonitorProtocol.h"
#include "platform/Platform.h"
#include "platform/posix/Links.h"
#include "platform/posix/PosixFileView.h"
#include "tests/support/TempBbs.h"
#include "tests/support/VirtualTerminal.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using door::Session;

// Everything the caller's end has received so far, as a CP437 terminal shows it: the bytes of the
// PC's upper half are its glyphs (the emulator here takes UTF-8). The link holds back what its
// line has no room for, so it is handed the room that reading makes.
std::string Drain(int fd, platform::LinkDriver& link) {
    std::string got;
    for (;;) {
        link.Flush();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            return got;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const auto b = static_cast<std::uint8_t>(buffer[i]);
            if (b < 128) {
                got.push_back(static_cast<char>(b));
            } else {
                base::AppendUtf8(got, b);
            }
        }
    }
}

class ScreensOverALink : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::string error;
        link = posix::OpenDescriptorLink(pair[0], posix::Framing::Raw, error);
        ASSERT_TRUE(link) << error;
        files = std::make_unique<posix::PosixFileView>(bbs.Dir(),
                                                       std::vector<platform::DriveMapping>{});
        platform::Host.Time = &clock;
        platform::Host.Link = link.get();
        platform::Host.Files = files.get();
        console::InitConsole();
        console::InitRenderer();
        ASSERT_TRUE(link->Init());
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
        Session.ScreenLength = 24;
    }
    void TearDown() override {
        link.reset();
        close(pair[0]);
        close(pair[1]);
        support::ResetEverything();
    }

    // Rows 1-24 of the caller's terminal against the local screen.
    void ExpectSameScreens(const support::VirtualTerminal& caller) {
        for (int r = 1; r <= 24; ++r) {
            EXPECT_EQ(caller.Row(r), platform::ScreenRowText(console::Screen.Image, r)) << r;
        }
    }

    int pair[2] = {-1, -1};
    support::TempBbs bbs;
    platform::VirtualClock clock;
    std::unique_ptr<platform::LinkDriver> link;
    std::unique_ptr<posix::PosixFileView> files;
};

TEST_F(ScreensOverALink, TheCallerSeesTheScreenThePromptAndTheLogoutAsTheSysopDoes) {
    bbs.WriteText("txt/news.ans", "\x1B[2J\x1B[1;33;44m\xC9\xCD\xCD\xBB\x1B[0m\r\n"
                                  "\x1B[1;32mNews of the day\x1B[0m\r\n\x1B[10;20H\x1B[35mplaced");
    support::VirtualTerminal caller(25, 80);
    std::uint8_t last = 0;
    door::ShowFile("TXT\\NEWS", base::KeySet{'S'}, {}, last);
    platform::FlushOutputs();
    caller.Feed(Drain(pair[1], *link));
    EXPECT_EQ(caller.Row(1), "\u2554\u2550\u2550\u2557");
    EXPECT_EQ(caller.AttributeAt(1, 1), "1E");
    EXPECT_EQ(caller.Row(2), "News of the day");
    ExpectSameScreens(caller);

    // The caller presses Enter while the prompt animates.
    ASSERT_EQ(write(pair[1], "\r", 1), 1);
    app::PressEnterPrompt();
    platform::FlushOutputs();
    caller.Feed(Drain(pair[1], *link));
    // Whichever style was drawn, the text is on row 23; its colours are the unit tests' matter
    // (the background stays the terminal's own, as the file left it).
    EXPECT_NE(caller.Row(23).find("PReSS eNTeR"), std::string::npos) << caller.Row(23);
    ExpectSameScreens(caller);

    app::LogoutAnimation();
    platform::FlushOutputs();
    caller.Feed(Drain(pair[1], *link));
    for (int r = 1; r <= 24; ++r) {
        EXPECT_EQ(caller.Row(r), r == 11 ? std::string(39, ' ') + "\u00B7" : "") << r;
    }
    ExpectSameScreens(caller);
}

} // namespace
