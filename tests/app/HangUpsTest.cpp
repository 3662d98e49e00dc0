// A caller who hangs up in every kind of wait of a whole run on the sample BBS: the run ends as
// a lost carrier, exit code 6, within 250 ms of the hang-up, and the host files are left as they
// were.
#include "base/ScanCodes.h"
#include "door/HostRecords.h"
#include "platform/Platform.h"
#include "tests/doubles/PacedCaller.h"
#include "tests/support/RecordLock.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Enter = "\r";

// A paced caller who hangs up at a moment of the run: a while after the last key was read, or
// once so many bytes more have been sent to it. From then on the line has no carrier, and a
// write to it would fail.
class HangingUpCaller final : public platform::LinkDriver {
public:
    HangingUpCaller(std::vector<std::string> keys, microseconds after, std::size_t bytesAfter)
        : afterLastKey(after), bytesAfterLastKey(bytesAfter) {
        caller.Gap = 400; // longer than the browsers' wait for the rest of a cursor key
        caller.HangsUpAfterPolls = 1 << 30;
        for (auto& key : keys) {
            caller.Type(std::move(key));
        }
    }

    // When the caller hung up, on the platform's clock; negative while still on line.
    microseconds HungUpAt{-1};

    [[nodiscard]] bool Init() override { return caller.Init(); }
    void SetLine(std::uint8_t code) override { caller.SetLine(code); }
    void Transmit(std::span<const std::uint8_t> bytes) override {
        Check();
        if (HungUpAt.count() < 0) {
            caller.Transmit(bytes);
        }
    }
    void Flush() override {}
    [[nodiscard]] platform::LineStatus Status() override {
        Check();
        const auto status = caller.Status();
        return {HungUpAt.count() < 0 && status.DataWaiting, HungUpAt.count() < 0};
    }
    [[nodiscard]] std::uint8_t Receive() override {
        const std::uint8_t b = caller.Receive();
        if (caller.Finished() && !lastKeyRead) {
            lastKeyRead = platform::Host.Time->Now();
            sentAtLastKey = caller.Sent.size();
        }
        return b;
    }
    void DropDtr() override { caller.DropDtr(); }
    [[nodiscard]] bool KnownLost() override {
        Check();
        return HungUpAt.count() >= 0;
    }

private:
    void Check() {
        if (HungUpAt.count() >= 0) {
            return;
        }
        if (!caller.Finished()) {
            return;
        }
        const microseconds since = lastKeyRead.value_or(microseconds(0));
        const bool late =
            bytesAfterLastKey == 0 && platform::Host.Time->Now() - since >= afterLastKey;
        const bool sentEnough =
            bytesAfterLastKey > 0 && caller.Sent.size() - sentAtLastKey >= bytesAfterLastKey;
        if (late || sentEnough) {
            HungUpAt = platform::Host.Time->Now();
        }
    }

    doubles::PacedCaller caller;
    microseconds afterLastKey;
    std::size_t bytesAfterLastKey;
    std::optional<microseconds> lastKeyRead;
    std::size_t sentAtLastKey = 0;
};

struct HangUp {
    const char* Name;
    std::vector<std::string> CallerKeys;
    std::vector<doubles::ScriptedKey> SysopKeys;
    // The hang-up: this long after the last key was read, or (when not 0) once this many more
    // bytes have been sent.
    microseconds After;
    std::size_t BytesAfter;
    bool AnsiCaller;
    // Another program holds the lock on the caller's USERS.BBS record all through the run.
    bool RecordHeld = false;
};

const HangUp HangUps[] = {
    {"MainMenu", {}, {}, 3s, 0, true},
    {"InfosBrowserAnimating", {Enter}, {}, 3s, 0, true},
    {"AdvertsBrowserAnimating", {Down, Enter}, {}, 3s, 0, true},
    {"PressEnterPromptAfterTheNews", {Down, Down, Enter}, {}, 3s, 0, true},
    {"PressEnterPromptAfterABulletin", {Enter, Enter}, {}, 3s, 0, true},
    {"LogoffAnimation", {Up, Enter}, {}, 0s, 200, true},
    {"ScreenWithStopKeys", {Down, Down, Enter}, {}, 0s, 300, true},
    // The infos browser's background is shown with no stop keys.
    {"ScreenWithoutStopKeys", {Enter}, {}, 0s, 300, true},
    {"StatusLineEditor", {}, {doubles::ExtendedKey(base::ScanAltS, 50)}, 3s, 0, true},
    {"SplitScreenChat", {}, {doubles::ExtendedKey(base::ScanAltC, 50)}, 3s, 0, true},
    {"LineChat", {}, {doubles::ExtendedKey(base::ScanAltC, 50)}, 3s, 0, false},
    // The lockout waiting for the caller's record. (A command's wait is hung up on in the
    // end-to-end test of commands, where a real child holds the caller's real line.)
    {"LockoutsLock", {}, {doubles::ExtendedKey(base::ScanAltL, 50)}, 3s, 0, true, true},
};

class HangUpsTest : public testing::TestWithParam<HangUp> {
protected:
    void SetUp() override {
        const auto made = support::MakeSampleNode(bbs.Dir(), "38400");
        ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
        if (!GetParam().AnsiCaller) {
            // An AVATAR caller: the lightbar menus, and the line chat.
            const auto avatar = support::RunProgram(
                {TREVOLAN_HOSTFILE_BINARY, "create", "EXITINFO.BBS", "name=Joe Caller",
                 "security=20", "minutes=45", "baud=38400", "screenlength=24", "userindex=1",
                 "menu1=MAIN", "menudepth=1", "ansi=0", "avatar=1"},
                {}, bbs.Dir());
            ASSERT_EQ(avatar.ExitCode, 0) << avatar.Stderr;
        }
    }

    support::TempBbs bbs;
};

TEST_P(HangUpsTest, EndsAsALostCarrierWithin250Ms) {
    const HangUp& row = GetParam();
    const auto exitInfo = bbs.Read("EXITINFO.BBS");
    const auto usersBefore = bbs.Read("USERS.BBS");
    HangingUpCaller caller(row.CallerKeys, row.After, row.BytesAfter);
    support::DoorRun run;
    run.Keys = row.SysopKeys;
    run.BeforeStart = [&] {
        platform::Host.Link = &caller;
        // The sysop who presses a hot-key stays at the keyboard.
        static_cast<doubles::ScriptedKeyboard*>(platform::Host.Local)->SysopAtKeyboard =
            !row.SysopKeys.empty();
    };
    const int users = open(bbs.PathOf("USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(users, 0);
    if (row.RecordHeld) {
        ASSERT_EQ(support::LockRecord(users, F_OFD_SETLK, F_WRLCK, 1, door::UserRecordSize), 0);
    }
    const support::RunResult result = support::RunWholeDoor(bbs, run);
    close(users);
    ASSERT_GE(caller.HungUpAt.count(), 0) << "the caller never hung up";
    EXPECT_EQ(result.Code, 6);
    EXPECT_LE(result.Elapsed - caller.HungUpAt, microseconds(250ms))
        << "ended " << (result.Elapsed - caller.HungUpAt).count() << " us after the hang-up";
    EXPECT_TRUE(bbs.Read("EXITINFO.BBS") == exitInfo);
    EXPECT_TRUE(bbs.Read("USERS.BBS") == usersBefore); // no lockout written by a caller gone
}

INSTANTIATE_TEST_SUITE_P(Waits, HangUpsTest, testing::ValuesIn(HangUps),
                         [](const auto& row) { return std::string(row.param.Name); });

} // namespace
