#include "door/Chat.h"

#include "base/ScanCodes.h"
#include "console/AnsiRenderer.h"
#include "console/Console.h"
#include "door/HostRecords.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/ProgramExit.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using door::Session;
using support::ScreenRow;

// One step of a chat: the caller's bytes, the sysop's keys, the sysop leaving, or a look at the
// screens at that moment.
struct Turn {
    enum class Kind { Caller, Sysop, SysopExtended, SysopLeaves, Look } Who;
    std::string Bytes;
    std::function<void()> Check;
};

Turn Caller(std::string bytes) {
    return {Turn::Kind::Caller, std::move(bytes), {}};
}
Turn Sysop(std::string keys) {
    return {Turn::Kind::Sysop, std::move(keys), {}};
}
Turn SysopAlt(std::uint8_t scan) {
    return {Turn::Kind::SysopExtended, std::string(1, static_cast<char>(scan)), {}};
}
Turn SysopLeaves() {
    return {Turn::Kind::SysopLeaves, {}, {}};
}
Turn Look(std::function<void()> check) {
    return {Turn::Kind::Look, {}, std::move(check)};
}

// Both typists in strict turns: the next turn comes only once the door has taken every key of
// the one before, from the local keyboard and from the loopback link, so that the order of the
// script is the order the chat sees.
class Typists final : public platform::Frontend {
public:
    explicit Typists(doubles::LoopbackLink& caller) : link(caller) {}

    // A new script, with the sysop at the keyboard again.
    void Play(std::vector<Turn> turns) {
        script.assign(turns.begin(), turns.end());
        sysop = true;
    }

    void Present(base::ScreenImage& screen) override { screen.Dirty.fill(false); }
    void CollectKeys(platform::KeySink& sink) override {
        if (console::Screen.Keys.Count > 0 || !link.Drained()) {
            return;
        }
        if (script.empty()) {
            if (++idlePolls > 100000) {
                throw std::runtime_error("the chat is still running after the script ended");
            }
            return;
        }
        Turn turn = std::move(script.front());
        script.pop_front();
        switch (turn.Who) {
        case Turn::Kind::Caller:
            link.Deliver(0, std::vector<std::uint8_t>(turn.Bytes.begin(), turn.Bytes.end()));
            break;
        case Turn::Kind::Sysop:
            for (const char c : turn.Bytes) {
                sink.PushKey(static_cast<std::uint8_t>(c));
            }
            break;
        case Turn::Kind::SysopExtended:
            sink.PushExtended(static_cast<std::uint8_t>(turn.Bytes[0]));
            break;
        case Turn::Kind::SysopLeaves: sysop = false; break;
        case Turn::Kind::Look: turn.Check(); break;
        }
    }
    void Tone(int) override {}
    void Silence() override {}
    [[nodiscard]] bool SysopPresent() const override { return sysop; }

    [[nodiscard]] bool Finished() const { return script.empty(); }

private:
    doubles::LoopbackLink& link;
    std::deque<Turn> script;
    bool sysop = true;
    int idlePolls = 0;
};

enum class CallerKind { Ansi, Avatar, TextOnly };

class ChatTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        platform::Host.Local = &typists;
        console::InitRenderer();
        base::Set(Session.User, door::UserField::Name, "Ann Caller");
        Become(CallerKind::Ansi);
        console::SetWindow(1, 1, 80, 23);
    }

    static void Become(CallerKind kind) {
        Session.RemoteActive = 1;
        Session.Ansi = kind == CallerKind::Ansi ? 1 : 0;
        Session.Avatar = kind == CallerKind::Avatar ? 1 : 0;
        Session.TextOnly = kind == CallerKind::TextOnly ? 1 : 0;
    }

    // Runs the chat over the script; the sysop's Esc is the script's business.
    void Chat(std::vector<Turn> turns) {
        typists.Play(std::move(turns));
        door::SysopChat();
        EXPECT_TRUE(typists.Finished()) << "the chat ended before the script did";
    }

    // What the caller received since the last look.
    std::string Received() {
        Link.Flush();
        std::string bytes(Link.Sent.begin(), Link.Sent.end());
        Link.Sent.clear();
        return bytes;
    }

    // A look at the local screen's rows from..to at that moment, into the vector.
    static Turn Rows(std::vector<std::string>& out, int from, int to) {
        return Look([&out, from, to] {
            out.clear();
            for (int r = from; r <= to; ++r) {
                out.push_back(ScreenRow(r));
            }
        });
    }

    static std::string AttributeAt(int column, int row) {
        const auto& cells = console::Screen.Image.Row(row);
        return support::Hex(cells[static_cast<std::size_t>(column - 1)].Attribute);
    }

    Typists typists{Link};
};

const std::string Esc = "\x1b";

TEST_F(ChatTest, AnAnsiCallerGetsTheSplitScreenWithHotKeysOffUntilTheSysopsEsc) {
    std::vector<std::string> rows;
    std::string colours;
    int hotKeysDuring = -1;
    Chat({Caller("hello"), Sysop("hi there"), Rows(rows, 1, 23), Look([&] {
              hotKeysDuring = Session.HotKeysEnabled;
              colours = AttributeAt(1, 1) + AttributeAt(80, 1) + AttributeAt(1, 2) +
                        AttributeAt(1, 13) + AttributeAt(80, 12) + AttributeAt(80, 23);
          }),
          Sysop(Esc)});
    ASSERT_EQ(rows.size(), 23U);
    EXPECT_EQ(rows[0], " \xFE SYSOP");
    EXPECT_EQ(rows[1], "hi there");
    EXPECT_EQ(rows[11], " \xFE USER");
    EXPECT_EQ(rows[12], "hello");
    EXPECT_EQ(rows[22], "Press Ctrl + R to re-draw screen and Ctrl + W to clear your screen");
    for (const int empty : {3, 4, 11, 14, 22}) {
        EXPECT_EQ(rows[static_cast<std::size_t>(empty - 1)], "") << "row " << empty;
    }
    // Bars white (and the help yellow) on blue to the end of the row, sysop yellow, caller cyan.
    EXPECT_EQ(colours, "1F1F0E031F1F");
    EXPECT_EQ(hotKeysDuring, 0);
    EXPECT_EQ(Session.HotKeysEnabled, 1) << "on again after the chat";

    const std::string sent = Received();
    const std::string start =
        "\x1b[1;33m\x1b[2J\x1b[H\x1b[37m\x1b[37;44m\x1b[K \xFE SYSOP\x1b[12;1H\x1b[K \xFE USER"
        "\x1b[23;1H\x1b[K\x1b[33mPress Ctrl + R";
    EXPECT_EQ(sent.substr(0, start.size()), start);
    EXPECT_NE(sent.find("\x1b[33;40m\x1b[2;1H\x1b[0;36m\x1b[13;1Hhello"), std::string::npos);
    EXPECT_NE(sent.find("hello\x1b[1;33m\x1b[2;1Hhi there"), std::string::npos);
    // The end: black background, cleared, foreground 14.
    EXPECT_EQ(sent.substr(sent.size() - 7), "\x1b[2J\x1b[H");
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(Session.Foreground, 14);
    EXPECT_EQ(Session.Background, 0);
}

TEST_F(ChatTest, APaneRowPastColumn80WrapsItsLastWordAndKeepsTheTextBefore) {
    const std::string row = std::string(72, 'x') + " abcdefg"; // 80 characters
    std::vector<std::string> rows;
    Chat({Sysop(row), Sysop("h"), Rows(rows, 2, 3), Sysop(std::string(3, '\b')),
          Sysop(std::string(6, '\b')), Rows(rows, 2, 3), Sysop(Esc)});
    // Backspace erases what the buffer holds: the moved word, then back onto the kept row.
    EXPECT_EQ(rows[0], std::string(71, 'x'));
    EXPECT_EQ(rows[1], "");
    const std::string sent = Received();
    EXPECT_NE(sent.find(row + "\x1b[2;73H" + std::string(8, ' ') + "\x1b[3;1Habcdefgh"),
              std::string::npos);
}

TEST_F(ChatTest, AFullRowWithoutSpacesGoesOnOnTheNextRow) {
    std::vector<std::string> rows;
    Chat({Caller(std::string(85, 'x')), Rows(rows, 13, 14), Sysop(Esc)});
    EXPECT_EQ(rows[0], std::string(80, 'x'));
    EXPECT_EQ(rows[1], "xxxxx");
}

struct ScrollCase {
    std::string Name;
    bool Sysop;
    int FirstRow;
};

class ChatScrollTest : public ChatTest, public testing::WithParamInterface<ScrollCase> {};

// Ten rows, then Enter on the last: the last five move up, typing goes on at the sixth; a full
// last row scrolls the same way and its last word still wraps.
TEST_P(ChatScrollTest, PastThePanesLastRowTheLastFiveRowsMoveUp) {
    const ScrollCase& c = GetParam();
    const auto typed = [&](std::string s) { return c.Sysop ? Sysop(std::move(s)) : Caller(s); };
    std::string lines;
    for (int i = 1; i <= 10; ++i) {
        lines += "line" + std::to_string(i) + "\r";
    }
    std::vector<std::string> afterEnter;
    std::vector<std::string> afterFullRow;
    const std::string full = std::string(75, 'y') + " word"; // 80 characters
    Chat({typed(lines), typed("z"), Rows(afterEnter, c.FirstRow, c.FirstRow + 9), typed("\x17"),
          typed("a\rb\rc\rd\re\rf\rg\rh\ri\r" + full), typed("!"),
          Rows(afterFullRow, c.FirstRow, c.FirstRow + 9), Sysop(Esc)});
    EXPECT_EQ(afterEnter, (std::vector<std::string>{"line6", "line7", "line8", "line9", "line10",
                                                    "z", "", "", "", ""}));
    EXPECT_EQ(afterFullRow, (std::vector<std::string>{"f", "g", "h", "i", std::string(75, 'y'),
                                                      "word!", "", "", "", ""}));
}

INSTANTIATE_TEST_SUITE_P(Panes, ChatScrollTest,
                         testing::Values(ScrollCase{"Sysop", true, 2},
                                         ScrollCase{"Caller", false, 13}),
                         [](const auto& param) { return param.param.Name; });

TEST_F(ChatTest, BackspaceOnAnEmptyRowGoesBackOntoThePreviousRowFullOrNot) {
    std::vector<std::string> full;
    std::vector<std::string> shortRows;
    std::vector<std::string> first;
    Chat({Caller(std::string(80, 'x')), Caller("\b"), Caller("y"), Rows(full, 13, 14),
          Caller("\x17"
                 "ab\r\b"),
          Caller("c"), Rows(shortRows, 13, 14), Caller("\x17\b\b"), Caller("d"),
          Rows(first, 13, 13), Sysop(Esc)});
    EXPECT_EQ(full, (std::vector<std::string>{std::string(79, 'x') + "y", ""}));
    EXPECT_EQ(shortRows, (std::vector<std::string>{"ac", ""}));
    EXPECT_EQ(first, std::vector<std::string>{"d"}) << "an empty first row stays as it is";
}

TEST_F(ChatTest, CtrlWClearsTheTypistsPaneAndCtrlYTheCurrentRow) {
    std::vector<std::string> rows;
    Chat({Sysop("one\rtwo"), Caller("three\rfour"), Sysop("\x19"), Sysop("2"), Caller("\x17"),
          Caller("5"), Rows(rows, 2, 14), Sysop(Esc)});
    EXPECT_EQ(rows[0], "one");
    EXPECT_EQ(rows[1], "2");
    EXPECT_EQ(rows[11], "5");
    EXPECT_EQ(rows[12], "") << "the caller's pane was cleared, and typing began on its first row";
}

TEST_F(ChatTest, TheCallersCtrlRRedrawsBothScreensTheSysopsOnlyTheLocalOne) {
    std::vector<std::string> before;
    std::vector<std::string> afterCaller;
    std::vector<std::string> afterSysop;
    std::string sentForSysopRedraw;
    std::string sysopTextAfter;
    Chat({Sysop("one\rtwo"), Caller("three"), Rows(before, 1, 23), Look([&] {
              Received();
              console::WriteText("\r\ngarbage on the sysop's screen");
          }),
          Caller("\x12"), Rows(afterCaller, 1, 23), Look([&] {
              EXPECT_NE(Received().find("\x1b[2J"), std::string::npos)
                  << "the caller's screen is drawn again too";
              console::GoToXY(1, 20);
              console::WriteText("more garbage");
          }),
          Sysop("\x12"), Rows(afterSysop, 1, 23), Look([&] { sentForSysopRedraw = Received(); }),
          Sysop("!"), Look([&] { sysopTextAfter = Received(); }), Sysop(Esc)});
    EXPECT_EQ(afterCaller, before);
    EXPECT_EQ(afterSysop, before);
    // The caller gets the sysop's colour and the cursor at the end of the sysop's row, once.
    EXPECT_EQ(sentForSysopRedraw, "\x1b[1;33m\x1b[3;4H");
    EXPECT_EQ(sysopTextAfter, "!");
    EXPECT_EQ(AttributeAt(1, 2), "0E");
}

TEST_F(ChatTest, TheCallersEscIsIgnoredAndDelAndHighBytesAreShown) {
    std::vector<std::string> rows;
    Chat({Caller(Esc), Caller("\x7f\x80\xfe\xff\x01\x1c"), Rows(rows, 13, 13), Sysop(Esc)});
    EXPECT_EQ(rows[0], "\x7f\x80\xfe\x1c");
}

// A terminal that sends an extended key as NUL and its scan code: the NUL goes, the scan code
// ('H' for Up) comes as a character, and the chat never waits on the sysop for it.
TEST_F(ChatTest, TheCallersNulIsDroppedAlone) {
    std::vector<std::string> rows;
    Chat({Caller(std::string("a\0H", 3)), Rows(rows, 13, 13), Sysop(Esc)});
    EXPECT_EQ(rows[0], "aH");
}

TEST_F(ChatTest, TheSysopsExtendedKeysActInsideTheChat) {
    std::vector<std::string> afterShell;
    std::string sent;
    Chat({Sysop("typed"), Caller("hello"), SysopAlt(59), Sysop("!"), Caller("x"), SysopAlt(36),
          Rows(afterShell, 1, 13), Sysop("?"), Look([&] { sent = Received(); }), SysopAlt(27)});
    ASSERT_EQ(afterShell.size(), 13U);
    // The shell (with no terminal here it runs nothing) wiped the screen; the chat drew it again.
    EXPECT_EQ(afterShell[0], " \xFE SYSOP");
    EXPECT_EQ(afterShell[1], "typed!");
    EXPECT_EQ(afterShell[12], "hellox");
    // The caller's terminal was left in the caller's colour, or the shell's: the sysop's next
    // key brings yellow.
    const std::size_t typed = sent.rfind('?');
    ASSERT_GE(typed, 3U);
    EXPECT_EQ(sent.substr(typed - 3, 4), "33m?");
    EXPECT_EQ(Session.HotKeysEnabled, 1) << "scan code 27 ended the chat as Esc does";
}

TEST_F(ChatTest, HangingUpInsideTheChatEndsTheRunAsALostCarrier) {
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    typists.Play({Caller("bye"), SysopAlt(35)});
    try {
        door::SysopChat();
        ADD_FAILURE() << "the chat returned";
    } catch (const platform::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 6);
    }
    EXPECT_TRUE(Link.DtrDropped);
    EXPECT_TRUE(log.Mentions("sysop hot-key Alt-H: caller hung up")) << "as in any other wait";
}

TEST_F(ChatTest, TheSysopsHotKeysInsideTheChatAreLoggedAsAnywhere) {
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    base::Set(Session.User, door::UserField::Security, 20);
    Chat({SysopAlt(31), Sysop("\b\b55\r"), SysopAlt(36), SysopAlt(27)});
    EXPECT_EQ(base::Get(Session.User, door::UserField::Security), 55);
    EXPECT_TRUE(log.Mentions("sysop hot-key Alt-S: security 20 -> 55"));
    EXPECT_TRUE(log.Mentions("sysop hot-key Alt-J: sysop shell"));
}

TEST_F(ChatTest, ACarrierLostInsideTheChatEndsTheRunWithCode6) {
    Link.DropCarrierAtPoll = 5;
    typists.Play({Caller("hi")});
    try {
        door::SysopChat();
        ADD_FAILURE() << "the chat returned";
    } catch (const platform::ProgramExit& exit) {
        EXPECT_EQ(exit.Code, 6);
    }
}

TEST_F(ChatTest, TheSysopLeavingEveryFrontendEndsTheChatAsEsc) {
    for (const CallerKind kind : {CallerKind::Ansi, CallerKind::Avatar}) {
        Become(kind);
        typists.Play({Caller("anyone there?"), SysopLeaves()});
        door::SysopChat();
        EXPECT_TRUE(typists.Finished());
        EXPECT_EQ(Session.HotKeysEnabled, 1);
        EXPECT_EQ(Session.Foreground, 14);
    }
}

struct LineChatCase {
    std::string Name;
    CallerKind Kind;
    std::string Greeting; // the bytes of the start, as the caller gets them
};

class LineChatTest : public ChatTest, public testing::WithParamInterface<LineChatCase> {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        Become(GetParam().Kind);
    }
};

TEST_P(LineChatTest, BothTypeIntoOneLineThatWrapsItsLastWord) {
    std::vector<std::string> rows;
    const std::string long1 = std::string(70, 'a') + " bcdefgh"; // 78 characters
    Chat({Sysop("hi"), Caller("\byo"), Sysop(" "), Caller(Esc), Caller("\x7f\x80\x12\x17"),
          Sysop("\r" + long1), Caller("ij"), Sysop(std::string("\r") + std::string(85, 'k')),
          Sysop("\r"), Rows(rows, 1, 8), Sysop(Esc)});
    ASSERT_EQ(rows.size(), 8U);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "YeAH, Ann Caller HeRE iS YoUR SySoP!");
    EXPECT_EQ(rows[3], "hyo") << "a Backspace erases whoever typed the character";
    EXPECT_EQ(rows[4], std::string(70, 'a'));
    EXPECT_EQ(rows[5], "bcdefghij") << "the typed character shows once, at the moved word's end";
    EXPECT_EQ(rows[6], std::string(80, 'k')) << "a full line without spaces stays full";
    EXPECT_EQ(rows[7], "");
    const std::string sent = Received();
    EXPECT_EQ(sent.substr(0, GetParam().Greeting.size()), GetParam().Greeting);
    // The caller's row is not the local one: the moved word goes back there with backspaces.
    EXPECT_NE(sent.find(std::string(9, '\b') + std::string(10, ' ') + "bcdefghij"),
              std::string::npos);
    EXPECT_EQ(sent.find("\x16\x08"), std::string::npos) << "no cursor placed";
}

INSTANTIATE_TEST_SUITE_P(
    NonAnsiCallers, LineChatTest,
    testing::Values(LineChatCase{"Avatar", CallerKind::Avatar,
                                 "\x16\x01\x0e\x0c\r\n\nYeAH, Ann Caller HeRE iS YoUR SySoP!\r\n"},
                    LineChatCase{"TextOnly", CallerKind::TextOnly,
                                 "\r\n\nYeAH, Ann Caller HeRE iS YoUR SySoP!\r\n"}),
    [](const auto& param) { return param.param.Name; });

// The line chat keeps hot-keys on; one pressed there is nobody's typing: the caller's line goes
// on in the caller's colour, with no switch to the sysop's and back for it.
TEST_F(ChatTest, AHotKeyInsideTheLineChatTypesNothing) {
    Become(CallerKind::Avatar);
    std::string sent;
    Chat({Caller("a"), SysopAlt(base::ScanPgUp), Caller("b"), Look([&] { sent = Received(); }),
          Sysop(Esc)});
    EXPECT_NE(sent.find("ab"), std::string::npos) << sent;
}

// The screen that was there before the chat comes back on both sides, as the Alt-C sequence
// puts it around the chat: on the local screen every row as it was, all 80 columns of it.
TEST_F(ChatTest, TheScreenFromBeforeTheChatIsRepaintedForBothSidesAfterIt) {
    Session.ScreenLength = 24;
    for (int r = 1; r <= 23; ++r) {
        auto cells = console::Screen.Image.Row(r);
        for (std::size_t c = 0; c < 80; ++c) {
            cells[c] = {static_cast<std::uint8_t>('A' + (static_cast<std::size_t>(r) + c) % 26),
                        static_cast<std::uint8_t>(1 + r % 15)};
        }
    }
    door::SaveLocalScreen();
    const base::ScreenImage before = console::Screen.Image;
    Received();
    Chat({Caller("hello"), Sysop("hi"), Sysop(Esc)});
    door::RestoreLocalScreen();
    for (int r = 1; r <= 23; ++r) {
        const auto shown = console::Screen.Image.Row(r);
        const auto kept = before.Row(r);
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), kept.begin()))
            << "row " << r << ": " << ScreenRow(r);
    }
    // The caller gets all 80 columns of each row, the next row placed by a move.
    std::string row5;
    for (std::size_t c = 0; c < 80; ++c) {
        row5.push_back(static_cast<char>(before.Row(5)[c].Char));
    }
    const std::string sent = Received();
    const std::size_t repaint = sent.find(row5 + "\x1B[6;1H");
    ASSERT_NE(repaint, std::string::npos) << sent;
    EXPECT_EQ(sent.find("hello", repaint), std::string::npos);
}

} // namespace
