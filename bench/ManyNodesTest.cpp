// Many built doors at once on one BBS folder, each with its own caller over a real socket and a
// node directory of its own: a quarter locked out through their monitors at the same moment, a
// quarter hanging up in the middle of a screen, the rest logging off. Afterwards every USERS.BBS
// record is intact, each locked-out record changed once, every EXITINFO.BBS whole, and no door,
// socket or temporary is left. TREVOLAN_MANY_NODES sets how many doors (20 unless given).
#include "bench/DoorFarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::seconds;

constexpr std::size_t UserRecordSize = 1016;
constexpr std::size_t ExitInfoSize = 2363;
// The security field of a user record, two bytes at this offset; the caller's record in
// EXITINFO.BBS at the other.
constexpr std::size_t SecurityOffset = 450;
constexpr std::size_t UserDataOffset = 241;

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Enter = "\r";
// Alt-L as a monitor sends it: 0, then the key's scan code.
const std::string AltL = std::string("\0\x26", 2);

enum class Fate { LockedOut, HangsUpMidScreen, LogsOff };

Fate FateOf(std::size_t n, std::size_t count) {
    if (n < count / 4) {
        return Fate::LockedOut;
    }
    if (n < count / 2) {
        return Fate::HangsUpMidScreen;
    }
    return Fate::LogsOff;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

void RunTool(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& a : argv) {
        command += "'" + a + "' ";
    }
    ASSERT_EQ(std::system((command + ">/dev/null").c_str()), 0) << command;
}

std::string CallerName(std::size_t n) {
    return "Caller " + std::to_string(n + 1);
}

// Every file below dir, as paths relative to it.
std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        names.insert(std::filesystem::relative(e.path(), dir).string());
    }
    return names;
}

class ManyNodesTest : public testing::Test {
protected:
    void SetUp() override {
        const char* many = std::getenv("TREVOLAN_MANY_NODES");
        count = many != nullptr ? std::strtoul(many, nullptr, 10) : 20;
        ASSERT_GE(count, 4U);
        ASSERT_NE(mkdtemp(bbs.data()), nullptr);
        bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);
        // A user base with a record for every caller, behind the sysop's own.
        std::vector<std::string> users{TREVOLAN_HOSTFILE_BINARY, "create", bbs + "/USERS.BBS",
                                       "name=Sysop", "security=255"};
        for (std::size_t n = 0; n < count; ++n) {
            users.insert(users.end(), {"+", "name=" + CallerName(n), "security=20", "ansi=1",
                                       "location=Node " + std::to_string(n)});
        }
        RunTool(users);
        usersBefore = ReadBytes(bbs + "/USERS.BBS");
        ASSERT_EQ(usersBefore.size(), (count + 1) * UserRecordSize);
    }
    void TearDown() override { (void)std::system(("rm -rf '" + bbs + "'").c_str()); }

    std::size_t count = 20;
    std::string bbs = "/tmp/trevolan-many-nodes.XXXXXX";
    std::vector<std::uint8_t> usersBefore;
};

TEST_F(ManyNodesTest, LockoutsAndHangUpsOnOneBbsLoseNoRecord) {
    bench::DoorFarmOptions options;
    options.Door = TREVOLAN_BINARY;
    options.Bbs = bbs;
    options.Count = count;
    options.NodeDirectories = true;
    options.Arguments = {"--delay-unit=2", "--log=door.log"};
    std::vector<std::vector<std::uint8_t>> exitInfoBefore(count);
    options.PrepareNode = [&](std::size_t n, const std::string& dir) {
        RunTool({TREVOLAN_HOSTFILE_BINARY, "create", dir + "/EXITINFO.BBS", "name=" + CallerName(n),
                 "security=20", "ansi=1", "minutes=45", "baud=38400", "screenlength=24",
                 "userindex=" + std::to_string(n + 1), "menu1=MAIN", "menudepth=1"});
        exitInfoBefore[n] = ReadBytes(dir + "/EXITINFO.BBS");
    };
    std::set<std::string> treeBefore;
    {
        bench::DoorFarm farm(options);
        ASSERT_EQ(farm.Size(), count);
        treeBefore = Tree(bbs);
        for (std::size_t n = 0; n < count; ++n) {
            std::string got;
            ASSERT_TRUE(bench::ReadUntil(farm[n].Caller, "Log off", seconds(30), got)) << n;
        }
        for (std::size_t n = 0; n < count; ++n) {
            if (FateOf(n, count) == Fate::LockedOut) {
                ASSERT_GE(farm.AttachMonitor(n), 0) << n;
            }
        }
        // Every lockout at once, then the hang-ups while their screens are on the way.
        for (std::size_t n = 0; n < count; ++n) {
            if (FateOf(n, count) == Fate::LockedOut) {
                EXPECT_TRUE(bench::SendAll(farm[n].Monitor, AltL));
            }
        }
        for (std::size_t n = 0; n < count; ++n) {
            switch (FateOf(n, count)) {
            case Fate::HangsUpMidScreen:
                EXPECT_TRUE(bench::SendAll(farm[n].Caller, Down + Down + Enter)); // the news
                break;
            case Fate::LogsOff: EXPECT_TRUE(bench::SendAll(farm[n].Caller, Up + Enter)); break;
            case Fate::LockedOut: break;
            }
        }
        for (std::size_t n = 0; n < count; ++n) {
            if (FateOf(n, count) == Fate::HangsUpMidScreen) {
                std::string got;
                (void)bench::ReadUntil(farm[n].Caller, "\x1b[", seconds(10), got);
                farm.HangUp(n);
            }
        }
        for (std::size_t n = 0; n < count; ++n) {
            if (farm[n].Caller >= 0) {
                std::string rest;
                (void)bench::ReadUntil(farm[n].Caller, "\x01", seconds(30), rest); // to its end
            }
        }
        ASSERT_TRUE(farm.WaitAll(seconds(60)));
        for (std::size_t n = 0; n < count; ++n) {
            const int expected = FateOf(n, count) == Fate::LockedOut          ? 5
                                 : FateOf(n, count) == Fate::HangsUpMidScreen ? 6
                                                                              : 0;
            EXPECT_EQ(farm[n].ExitCode, expected) << "door " << n;
            EXPECT_FALSE(std::filesystem::exists(farm[n].SysopSocket)) << n;
        }
    }
    // No process of ours is left: every door was reaped, and none had children.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    const auto users = ReadBytes(bbs + "/USERS.BBS");
    ASSERT_EQ(users.size(), usersBefore.size());
    EXPECT_TRUE(std::equal(users.begin(), users.begin() + UserRecordSize, usersBefore.begin()))
        << "the sysop's record changed";
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t at = (n + 1) * UserRecordSize;
        std::vector<std::uint8_t> expected(usersBefore.begin() + static_cast<long>(at),
                                           usersBefore.begin() +
                                               static_cast<long>(at + UserRecordSize));
        if (FateOf(n, count) == Fate::LockedOut) {
            // The lockout writes the caller's record as EXITINFO.BBS holds it, security 0.
            expected.assign(exitInfoBefore[n].begin() + static_cast<long>(UserDataOffset),
                            exitInfoBefore[n].begin() +
                                static_cast<long>(UserDataOffset + UserRecordSize));
            expected[SecurityOffset] = 0;
            expected[SecurityOffset + 1] = 0;
        }
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), users.begin() + static_cast<long>(at)))
            << "the record of " << CallerName(n);

        const std::string node = bbs + "/NODE" + std::to_string(n);
        const std::string log = ReadText(node + "/door.log");
        const std::string lockout = "record " + std::to_string(n + 1) + " (" + CallerName(n) + ")";
        std::size_t lockouts = 0;
        for (std::size_t p = log.find(lockout); p != std::string::npos;
             p = log.find(lockout, p + 1)) {
            ++lockouts;
        }
        EXPECT_EQ(lockouts, FateOf(n, count) == Fate::LockedOut ? 1U : 0U) << log;

        const auto exitInfo = ReadBytes(node + "/EXITINFO.BBS");
        EXPECT_EQ(exitInfo.size(), ExitInfoSize) << n;
        if (FateOf(n, count) != Fate::LogsOff) {
            EXPECT_TRUE(exitInfo == exitInfoBefore[n]) << n;
        }
    }
    // Nothing new beside the host files but the doors' logs: no temporary of a write-back.
    std::set<std::string> treeAfter = Tree(bbs);
    for (std::size_t n = 0; n < count; ++n) {
        treeAfter.erase("NODE" + std::to_string(n) + "/door.log");
        treeBefore.erase("NODE" + std::to_string(n) + "/door.log");
    }
    EXPECT_EQ(treeAfter, treeBefore);
}

} // namespace
