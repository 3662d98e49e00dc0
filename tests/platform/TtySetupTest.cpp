#include "platform/posix/TtySetup.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::LinkKind;
using platform::LocalKind;
using posix::LocalPlan;

struct ChoiceCase {
    const char* Name;
    LocalKind Local;
    LinkKind Link;
    std::string StdioTerminal;
    bool ControllingTerminal;
    LocalPlan Plan;
    std::string Path;
};

// Test names show the case's name, not its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.Name;
}

class LocalChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LocalChoiceTest, ChoosesTheSysopsTerminal) {
    const ChoiceCase& c = GetParam();
    platform::LocalSetting local;
    local.Kind = c.Local;
    local.Path = c.Local == LocalKind::TtyPath ? "/dev/pts/7" : "";
    const auto choice = posix::ChooseLocalScreen(
        local, c.Link, posix::TerminalFacts{c.StdioTerminal, c.ControllingTerminal});
    EXPECT_EQ(choice.Plan, c.Plan);
    EXPECT_EQ(choice.Path, c.Path);
}

const ChoiceCase Choices[] = {
    {"NoneIsHeadless", LocalKind::None, LinkKind::None, "/dev/pts/1", true, LocalPlan::None, ""},
    {"TtyIsTheControllingTerminal", LocalKind::Tty, LinkKind::Stdio, "/dev/pts/1", true,
     LocalPlan::Tty, "/dev/tty"},
    {"TtyPathAsGiven", LocalKind::TtyPath, LinkKind::Stdio, "", false, LocalPlan::Tty,
     "/dev/pts/7"},
    {"AutoWithOtherLinkTakesTheTerminal", LocalKind::Auto, LinkKind::Telnet, "/dev/pts/1", true,
     LocalPlan::Tty, "/dev/tty"},
    {"AutoWithoutTerminalIsHeadless", LocalKind::Auto, LinkKind::Fd, "", false, LocalPlan::None,
     ""},
    {"AutoStdioOnTerminalWaitsForExitInfo", LocalKind::Auto, LinkKind::Stdio, "/dev/pts/1", true,
     LocalPlan::AfterExitInfo, "/dev/pts/1"},
    {"AutoStdioOnPipesTakesTheControllingTerminal", LocalKind::Auto, LinkKind::Stdio, "", true,
     LocalPlan::Tty, "/dev/tty"},
};

INSTANTIATE_TEST_SUITE_P(Local, LocalChoiceTest, testing::ValuesIn(Choices),
                         [](const testing::TestParamInfo<ChoiceCase>& p) {
                             return std::string(p.param.Name);
                         });

class MemoryLog final : public platform::Log {
public:
    void Write(std::string_view line) override { Lines.emplace_back(line); }
    std::vector<std::string> Lines;
};

// A stdio link on a terminal: the terminal waits for EXITINFO.BBS.
class WaitingScreens : public testing::Test {
protected:
    void SetUp() override {
        settings.Local.Kind = LocalKind::Auto;
        settings.Link.Kind = LinkKind::Stdio;
        std::string error;
        ASSERT_TRUE(screens.Open(settings, posix::TerminalFacts{"/dev/pts/99", true}, log, error))
            << error;
        ASSERT_TRUE(screens.Waiting());
        for (auto& line : screen.Lines) {
            line.fill(base::Cell{' ', 7});
        }
        const std::string text = "! Please set RA-Environment-Variable";
        for (std::size_t i = 0; i < text.size(); ++i) {
            screen.Row(1)[i].Char = static_cast<std::uint8_t>(text[i]);
        }
        screen.Row(2)[0].Char = 0xFE;
    }

    platform::Settings settings;
    MemoryLog log;
    posix::SysopScreens screens;
    base::ScreenImage screen;
};

TEST_F(WaitingScreens, ARunThatEndsBeforeTheDecisionLogsItsLocalMessages) {
    screens.Finish(screen);
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"local: ! Please set RA-Environment-Variable",
                                                   "local: ■"}));
}

TEST_F(WaitingScreens, ARemoteCallerKeepsTheTerminal) {
    screens.CallerKnown(true);
    EXPECT_FALSE(screens.Waiting());
    screens.Finish(screen);
    ASSERT_EQ(log.Lines.size(), 1U) << "the screen is not logged once decided";
    EXPECT_NE(log.Lines[0].find("headless"), std::string::npos);
}

TEST_F(WaitingScreens, ALocalSessionWhoseTerminalCannotBeOpenedGoesOnHeadless) {
    screens.CallerKnown(false);
    EXPECT_FALSE(screens.Waiting());
    ASSERT_EQ(log.Lines.size(), 1U);
    EXPECT_NE(log.Lines[0].find("/dev/pts/99"), std::string::npos) << log.Lines[0];
}

TEST(SysopScreensOpen, ATerminalThatIsNoTerminalIsABadSetting) {
    platform::Settings settings;
    settings.Local.Kind = LocalKind::TtyPath;
    settings.Local.Path = "/dev/null";
    MemoryLog log;
    posix::SysopScreens screens;
    std::string error;
    EXPECT_FALSE(screens.Open(settings, posix::TerminalFacts{}, log, error));
    EXPECT_EQ(error, "the local screen /dev/null is not a terminal");
}

} // namespace
