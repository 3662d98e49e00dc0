// Screen files on disk, shown to each kind of caller and to the sysop.
#include "door/FileDisplay.h"

#include "base/ScanCodes.h"
#include "console/Console.h"
#include "door/Input.h"
#include "door/Output.h"
#include "door/Session.h"
#include "door/StatusLine.h"
#include "platform/ProgramExit.h"
#include "tests/door/HostileLink.h"
#include "tests/doubles/FailingFileView.h"
#include "tests/doubles/MemoryLog.h"
#include "tests/doubles/ScriptedKeyboard.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScreenText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using door::Session;
using support::ScreenRow;

struct Kind {
    bool Ansi = false;
    bool Avatar = false;
    bool Rip = false;
};

class FileDisplayTest : public support::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        Become({true, false, false});
    }

    static void Become(Kind k) {
        Session.RemoteActive = 1;
        Session.Ansi = k.Ansi ? 1 : 0;
        Session.Avatar = k.Avatar ? 1 : 0;
        Session.Rip = k.Rip ? 1 : 0;
        Session.TextOnly = !k.Ansi && !k.Avatar ? 1 : 0;
    }

    // Shows the file; the last key starts as '?' so that a write to it shows.
    std::uint8_t Show(std::string_view name, const base::KeySet& stop = {},
                      const base::KeySet& pause = {}) {
        std::uint8_t last = '?';
        door::ShowFile(name, stop, pause, last);
        return last;
    }

    std::string Received() {
        Link.Flush();
        return std::string(Link.Sent.begin(), Link.Sent.end());
    }
};

struct VariantCase {
    const char* Name;
    Kind Caller;
    std::vector<std::string> Present; // extensions on disk, in lower case
    std::string Sent;
    std::string Local; // row 1 of the local screen
};

class FileDisplayVariants : public FileDisplayTest,
                            public ::testing::WithParamInterface<VariantCase> {};

TEST_P(FileDisplayVariants, SendTheCallersVariantAndShowTheSysopAnAnsiOne) {
    const VariantCase& c = GetParam();
    for (const auto& ext : c.Present) {
        std::string upper = ext;
        for (char& ch : upper) {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
        Bbs.WriteText("bull." + ext, upper + "-SCREEN");
    }
    Become(c.Caller);
    // The given extension makes no difference, nor the case of the name.
    EXPECT_EQ(Show("Bull.asc"), '?');
    EXPECT_EQ(Received(), c.Sent);
    EXPECT_EQ(ScreenRow(1), c.Local);
    EXPECT_EQ(Session.LocalSuppressed, 0);
}

const std::vector<std::string> All{"asc", "ans", "avt", "rip"};
constexpr Kind TextOnly{};
constexpr Kind TextOnlyRip{false, false, true};
constexpr Kind Ansi{true, false, false};
constexpr Kind Avatar{false, true, false};
constexpr Kind AvatarAnsi{true, true, false};
constexpr Kind RipAnsi{true, false, true};
constexpr Kind RipAvatar{false, true, true};

INSTANTIATE_TEST_SUITE_P(
    Callers, FileDisplayVariants,
    ::testing::Values(
        VariantCase{"TextOnly", TextOnly, All, "ASC-SCREEN", "ASC-SCREEN"},
        VariantCase{"TextOnlyWithoutAsc", TextOnly, {"ans", "avt"}, "", "Bull.ASC not found"},
        VariantCase{"TextOnlyRip", TextOnlyRip, All, "\rRIP-SCREEN", "ANS-SCREEN"},
        VariantCase{
            "TextOnlyRipHasNoFallback", TextOnlyRip, {"asc", "ans"}, "", "Bull.RIP not found"},
        VariantCase{"Ansi", Ansi, All, "ANS-SCREEN", "ANS-SCREEN"},
        VariantCase{"AnsiFallsBackToAsc", Ansi, {"asc", "avt"}, "ASC-SCREEN", "ASC-SCREEN"},
        VariantCase{"AnsiNothing", Ansi, {"avt", "rip"}, "", "Bull.ASC not found"},
        VariantCase{"Avatar", Avatar, All, "AVT-SCREEN", "ANS-SCREEN"},
        VariantCase{"AvatarOnlyAscShowsNothingLocally", Avatar, {"asc"}, "ASC-SCREEN", ""},
        VariantCase{"AvatarAndAnsi", AvatarAnsi, All, "AVT-SCREEN", "ANS-SCREEN"},
        VariantCase{
            "AvatarAndAnsiFallsBackToAns", AvatarAnsi, {"asc", "ans"}, "ANS-SCREEN", "ANS-SCREEN"},
        VariantCase{"RipAnsi", RipAnsi, All, "\rRIP-SCREEN", "ANS-SCREEN"},
        VariantCase{
            "RipAnsiFallsBackToAns", RipAnsi, {"ans", "avt", "asc"}, "\rANS-SCREEN", "ANS-SCREEN"},
        VariantCase{"RipAvatarFallsBackToAvt", RipAvatar, {"avt", "asc"}, "\rAVT-SCREEN", ""},
        VariantCase{"RipAnsiFallsBackToAsc", RipAnsi, {"asc"}, "\rASC-SCREEN", ""},
        VariantCase{"RipNothing", RipAvatar, {"ans"}, "", "Bull.ASC not found"}),
    [](const ::testing::TestParamInfo<VariantCase>& p) { return std::string(p.param.Name); });

TEST_F(FileDisplayTest, TheFirstDotOfTheWholeNameGoesWithThreeCharacters) {
    Bbs.WriteText("scr/bull.ans", "SHORTENED");
    Bbs.WriteText("scr.old/bull.ans", "AS WRITTEN");
    Bbs.WriteText("bullde.ans", "FIVE LETTERS");
    Show("SCR.OLD\\BULL");
    Show("BULL.ABCDE");
    EXPECT_EQ(Received(), "SHORTENEDFIVE LETTERS");
}

// After every chunk the keys already received are looked at; the link is asked once a block,
// what it sends in about 50 ms: 200 chunks on a socket, one at 2400 bps.
TEST_F(FileDisplayTest, TheLinkIsAskedForKeysOnceABlock) {
    const base::KeySet stop{'S'};
    Bbs.WriteText("big.ans", std::string(2 * 16000 + 161, 'x'));
    Show("BIG", stop);
    EXPECT_EQ(Link.Polls, 2);
    EXPECT_EQ(Link.Flushes, 2) << "a write a block; the rest goes before the next wait";
    // Without stop keys neither the keyboard nor the caller is looked at.
    Show("BIG");
    EXPECT_EQ(Link.Polls, 2);
    Link.Speed = 240;
    Bbs.WriteText("odd.ans", std::string(161, 'x'));
    Show("ODD", stop);
    EXPECT_EQ(Link.Polls, 5);
    EXPECT_EQ(Received(), std::string(2 * (2 * 16000 + 161) + 161, 'x'));
}

struct StopCase {
    const char* Name;
    std::uint32_t Speed;
    std::size_t MostPerRead;
    int KeyAtPoll; // 0: received before the display began
    std::size_t Shown;
};

class StopKeys : public FileDisplayTest, public ::testing::WithParamInterface<StopCase> {};

// A stop key in lower case stops at the chunk after it arrived, and is handed back in upper
// case; the chunks are 80 bytes whatever the reads bring.
TEST_P(StopKeys, StopAtTheNextChunk) {
    const StopCase& c = GetParam();
    Bbs.WriteText("long.ans", std::string(4000, 'x'));
    doubles::FailingFileView reads(*Files);
    reads.MostPerRead = c.MostPerRead;
    platform::Host.Files = &reads;
    Link.Speed = c.Speed;
    Link.Deliver(c.KeyAtPoll, {'s'});
    EXPECT_EQ(Show("LONG", base::KeySet{'S'}), 'S');
    EXPECT_EQ(Received(), std::string(c.Shown, 'x'));
    EXPECT_EQ(Link.Transmits, static_cast<int>(c.Shown / 80));
    platform::Host.Files = Files.get();
}

INSTANTIATE_TEST_SUITE_P(Display, StopKeys,
                         ::testing::Values(StopCase{"AlreadyReceived", 0, 0, 0, 80},
                                           StopCase{"AtTheSecondPollOfASlowLine", 240, 0, 2, 160},
                                           StopCase{"ShortReads", 240, 100, 3, 240},
                                           StopCase{"ShortReadsReceived", 0, 100, 0, 80}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FileDisplayTest, OtherKeysAreConsumedAndAPauseKeyWaitsForOneMore) {
    Bbs.WriteText("long.ans", std::string(400, 'x'));
    Link.Deliver(0, {'x'});
    EXPECT_EQ(Show("LONG", base::KeySet{'S'}), '?');
    EXPECT_EQ(Received(), std::string(400, 'x'));
    EXPECT_FALSE(door::KeyAvailable());

    Link.Sent.clear();
    const int before = Link.Polls;
    Link.Deliver(before, {'p'});
    Link.Deliver(before + 10, {'s'}); // taken by the pause, so it stops nothing
    EXPECT_EQ(Show("LONG", base::KeySet{'S'}, base::KeySet{'P'}), '?');
    EXPECT_EQ(Received(), std::string(400, 'x'));
    EXPECT_GE(Link.Polls, before + 10);
}

TEST_F(FileDisplayTest, TheClearScreenBitOfTheCallerClearsFirstButNotForNoName) {
    Bbs.WriteText("bull.ans", "ART");
    base::Set(Session.User, door::UserField::Attribute, 0x02);
    console::WriteText("old text");
    Show("");
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(ScreenRow(1), "old text");
    Show("BULL");
    EXPECT_EQ(Received(), "\x1B[2J\x1B[HART");
    EXPECT_EQ(ScreenRow(1), "ART");
}

TEST_F(FileDisplayTest, LocalSuppressedIsGivenBackAsItWas) {
    Bbs.WriteText("bull.ans", "ART");
    Session.LocalSuppressed = 1;
    Show("BULL");
    EXPECT_EQ(Session.LocalSuppressed, 1);
    Session.LocalSuppressed = 0;
    Show("NONE");
    EXPECT_EQ(Session.LocalSuppressed, 0);
}

TEST_F(FileDisplayTest, WithNoCallerOnLineTheSysopStillSeesTheScreen) {
    Bbs.WriteText("bull.ans", "\x1B[1;33mART");
    Session.RemoteActive = 0;
    Show("BULL");
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(ScreenRow(1), "ART");
    EXPECT_EQ(support::Hex(console::Screen.Image.Row(1)[0].Attribute), "0E");
}

// What the sysop's screen showed at each moment it was brought up to date, the keys typed by
// the script.
class WatchedKeyboard final : public platform::Frontend {
public:
    explicit WatchedKeyboard(doubles::ScriptedKeyboard& typing) : keys(typing) {}
    void Present(base::ScreenImage& screen) override {
        FirstRows.push_back(ScreenRow(1));
        keys.Present(screen);
    }
    void CollectKeys(platform::KeySink& sink) override { keys.CollectKeys(sink); }
    void Tone(int) override {}
    void Silence() override {}
    std::vector<std::string> FirstRows;

private:
    doubles::ScriptedKeyboard& keys;
};

// The sysop's screen in the middle of a green screen file, with the caller's recorded colours
// yellow on blue: a status-line redraw and a hot-key each act on the local screen, and the file
// goes on there in its own colour.
TEST_F(FileDisplayTest, WhatActsInTheMiddleOfAFileLeavesItsLocalColour) {
    const struct {
        const char* Name;
        std::vector<doubles::ScriptedKey> Keys;
        bool SeesTheChat;
    } cases[] = {
        {"status line redrawn", {}, false},
        {"Alt-C", {doubles::ExtendedKey(base::ScanAltC, 2), doubles::Key(27, 3)}, true},
    };
    std::string file = "\x1B[0;32m";
    for (int line = 1; line <= 8; ++line) {
        file += "green line " + std::to_string(line) + std::string(60, '.') + "\r\n";
    }
    Bbs.WriteText("news.ans", file);
    base::Set(Session.User, door::UserField::Name, "Joe Caller");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        console::SetTextMode(console::ColourText80);
        console::SetWindow(1, 1, 80, 23);
        Session.ScreenLength = 24;
        doubles::ScriptedKeyboard typing(c.Keys);
        WatchedKeyboard watched(typing);
        platform::Host.Local = &watched;
        door::SetForeground(14);
        door::SetBackground(1);
        door::EnableStatusLine();
        Session.StatusTick = 181; // due at the first look for keys
        Link.Speed = 240;         // a slow line: keys are looked for after every chunk
        Show("NEWS", base::KeySet{'S'});
        EXPECT_EQ(ScreenRow(8).substr(0, 12), "green line 8");
        EXPECT_EQ(support::Hex(console::Screen.Image.Row(8)[0].Attribute), "02");
        EXPECT_EQ(ScreenRow(24).substr(0, 10), "Joe Caller") << "the status line was drawn";
        const bool chatShown = std::find(watched.FirstRows.begin(), watched.FirstRows.end(),
                                         " \xFE SYSOP") != watched.FirstRows.end();
        EXPECT_EQ(chatShown, c.SeesTheChat);
        EXPECT_EQ(Session.LocalSuppressed, 0);
        platform::Host.Local = &Local;
    }
}

// A hot-key pressed while an escape sequence is half sent waits for the chunk that ends it: the
// caller must not get the chat between its halves and the rest of it as text afterwards. A file
// that never ends one still lets the keys in a chunk later.
TEST_F(FileDisplayTest, AHotKeyActsOnlyBetweenEscapeSequences) {
    const struct {
        const char* Name;
        std::string File;
        std::string Unbroken; // sent before the chat, in one piece
    } cases[] = {
        {"sequence across two chunks",
         std::string(77, 'x') + "\x1B[1;35;42m" + std::string(300, 'y'),
         std::string(77, 'x') + "\x1B[1;35;42m" + std::string(73, 'y')},
        {"sequence that never ends", std::string(78, 'x') + "\x1B[" + std::string(300, '1'),
         std::string(78, 'x') + "\x1B[" + std::string(80, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Link.Sent.clear();
        Bbs.WriteText("art.ans", c.File);
        doubles::ScriptedKeyboard typing(
            {doubles::ExtendedKey(base::ScanAltC, 1), doubles::Key(27, 2)});
        platform::Host.Local = &typing;
        Link.Speed = 240; // a slow line: keys are looked for after every chunk
        Show("ART", base::KeySet{'S'});
        platform::Host.Local = &Local;
        const std::string sent = Received();
        const std::size_t chat = sent.find("\xFE SYSOP");
        ASSERT_NE(chat, std::string::npos) << "the chat ran";
        EXPECT_EQ(sent.find(c.Unbroken), 0U) << sent.substr(0, chat);
        ASSERT_LT(c.Unbroken.size(), chat);
        EXPECT_EQ(sent[c.Unbroken.size()], '\x1B') << "the chat came a chunk late";
    }
}

// Nothing that is not a regular file the door may read counts, and none may hold the door; a
// read-only screen is shown (as DOS did not: it opened screens for writing too).
TEST_F(FileDisplayTest, WhatIsNoReadableRegularFileCountsAsAbsent) {
    Bbs.WriteText("bull.asc", "PLAIN");
    Bbs.MakeDir("bull.ans");
    Show("BULL");
    ASSERT_EQ(mkfifo(Bbs.PathOf("fifo.ans").c_str(), 0600), 0);
    Bbs.WriteText("fifo.asc", "PLAIN");
    Show("FIFO");
    Bbs.WriteText("ro.ans", "READ-ONLY");
    Bbs.WriteText("ro.asc", "PLAIN");
    std::filesystem::permissions(Bbs.PathOf("ro.ans"), std::filesystem::perms::owner_read);
    Show("RO");
    EXPECT_EQ(Received(), "PLAINPLAINREAD-ONLY");
}

// A variant that is there but no regular file is passed over as absent, and the log says what it
// is, once, however often the fallbacks name it.
TEST_F(FileDisplayTest, AVariantThatIsNoFileIsPassedOverWithTheReasonLogged) {
    doubles::MemoryLog log;
    platform::Host.Events = &log;
    struct NonFile {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::string Why; // after the path
    };
    const NonFile cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         " is a FIFO, not a regular file"},
        {"device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
         " is a character device, not a regular file"},
        {"dir", [](const std::string& p) { std::filesystem::create_directory(p); },
         " is a directory, not a file"},
        {"loop",
         [](const std::string& p) {
             ASSERT_EQ(symlink((p + "2").c_str(), p.c_str()), 0);
             ASSERT_EQ(symlink(p.c_str(), (p + "2").c_str()), 0);
         },
         " is a symbolic link loop, not a regular file"},
        {"dangling", [](const std::string& p) { ASSERT_EQ(symlink("gone.ans", p.c_str()), 0); },
         " is a symbolic link to gone.ans, which does not exist, not a regular file"},
    };
    for (const NonFile& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string ans = Bbs.PathOf(std::string(c.Name) + ".ans");
        c.Make(ans);
        Bbs.WriteText(std::string(c.Name) + ".asc", "PLAIN");
        log.Lines.clear();
        Link.Sent.clear();
        Show(c.Name);
        EXPECT_EQ(Received(), "PLAIN");
        const std::string line =
            "screen " + std::string(c.Name) + ".ANS passed over: " + ans + c.Why;
        EXPECT_EQ(std::count(log.Lines.begin(), log.Lines.end(), line), 1) << line;
    }
}

TEST_F(FileDisplayTest, AnEmptyScreenIsFoundAndSendsNothingButARipCallersCr) {
    Bbs.WriteText("empty.ans", "");
    Bbs.WriteText("empty.rip", "");
    Show("EMPTY", base::KeySet{'S'});
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(Link.Polls, 0);
    Become(RipAnsi);
    Show("EMPTY");
    EXPECT_EQ(Received(), "\r");
}

TEST_F(FileDisplayTest, TheLocalVariantsNameIsCutTo40Characters) {
    Become(Avatar);
    const std::string fits(31, 'd'); // "ddd...\BULL.ANS" is 40 characters
    const std::string cut(32, 'd');
    for (const auto& dir : {fits, cut}) {
        Bbs.WriteText(dir + "/bull.avt", "AVT");
        Bbs.WriteText(dir + "/bull.ans", "ANS " + std::to_string(dir.size()));
    }
    Show(fits + "\\BULL");
    Show(cut + "\\BULL");
    EXPECT_EQ(Received(), "AVTAVT");
    EXPECT_EQ(ScreenRow(1), "ANS 31");
}

TEST_F(FileDisplayTest, AReadOrCloseErrorEndsTheRunWithItsNumber) {
    Bbs.WriteText("bull.ans", std::string(300, 'x'));
    for (const auto op : {doubles::FailingFileView::Operation::ReadPiece,
                          doubles::FailingFileView::Operation::CloseForReading}) {
        doubles::FailingFileView failing(*Files);
        failing.FailCall(op, 1,
                         {platform::FileResult::Stage::Transfer, platform::DosError::DiskRead});
        platform::Host.Files = &failing;
        int code = -1;
        try {
            Show("BULL");
        } catch (const platform::ProgramExit& exit) {
            code = exit.Code;
        }
        EXPECT_EQ(code, 100);
        platform::Host.Files = Files.get();
    }
}

// The local screen is drawn a run of chunks at a time, but never behind the caller: when a key
// acts, the sysop sees what the caller was sent up to the chunk it came after, and no more.
TEST_F(FileDisplayTest, WhenAKeyActsTheSysopSeesWhatTheCallerWasSent) {
    std::string file;
    for (int line = 0; line < 600; ++line) {
        std::string text = "line " + std::to_string(1000 + line);
        file += text + std::string(78 - text.size(), '.') + "\r\n";
    }
    Bbs.WriteText("news.ans", file);
    Link.Deliver(2, {'s'}); // found at the second look, after 400 chunks
    EXPECT_EQ(Show("NEWS", base::KeySet{'S'}), 'S');
    const std::string sent = Received();
    EXPECT_EQ(sent, file.substr(0, 400 * 80));
    int last = 25;
    while (last > 1 && ScreenRow(last).empty()) {
        --last;
    }
    EXPECT_EQ(ScreenRow(last).substr(0, 9), "line 1399");
}

// A caller who stops reading: the screen goes on as the caller takes it, a stop key sent
// meanwhile stops it with no more than a few KB handed to the line beyond what was taken; without
// stop keys the screen waits for the caller, and all of it arrives.
TEST_F(FileDisplayTest, ACallerWhoStopsReadingStillStopsTheScreen) {
    const std::string screen(1024 * 1024, 'x');
    Bbs.WriteText("long.ans", screen);
    doubles::HostileLink stalled;
    stalled.KeysAt = std::chrono::milliseconds(500);
    stalled.Keys = "s";
    platform::Host.Link = &stalled;
    EXPECT_EQ(Show("long", base::KeySet{'S', 's'}), 'S');
    EXPECT_TRUE(stalled.Sent.empty());
    EXPECT_LE(stalled.Transmitted, 4096U + 2 * 80) << "the door sent no further ahead";
    EXPECT_LT(Clock.Now(), std::chrono::seconds(1));
}

TEST_F(FileDisplayTest, WithoutStopKeysTheScreenWaitsForTheCallerToTakeIt) {
    const std::string screen(1024 * 1024, 'x');
    Bbs.WriteText("long.ans", screen);
    doubles::HostileLink slow;
    slow.TakesFrom = std::chrono::seconds(2);
    slow.KeysAt = std::chrono::milliseconds(500);
    slow.Keys = "s";
    platform::Host.Link = &slow;
    EXPECT_EQ(Show("long"), '?');
    EXPECT_GE(Clock.Now(), std::chrono::seconds(2));
    slow.Flush();
    EXPECT_EQ(std::string(slow.Sent.begin(), slow.Sent.end()), screen);
    EXPECT_EQ(slow.Received, 0U) << "no key is looked at";
}

} // namespace
