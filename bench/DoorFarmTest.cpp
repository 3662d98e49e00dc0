// The door farm on the sample BBS: every door reaches its caller's main menu, a monitor attaches
// through its sysop socket, and hang-ups and SIGTERM end the doors as lost carriers.
#include "bench/DoorFarm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using std::chrono::seconds;

class DoorFarmTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(bbs.data()), nullptr);
        bench::MakeSampleBbs(TREVOLAN_SOURCE_DIR, TREVOLAN_HOSTFILE_BINARY, bbs);
    }
    void TearDown() override { (void)std::system(("rm -rf '" + bbs + "'").c_str()); }

    std::string bbs = "/tmp/trevolan-farm-test.XXXXXX";
};

TEST_F(DoorFarmTest, EachDoorServesItsOwnCallerAndMonitorAndEndsAsALostCarrier) {
    for (const bool nodeDirectories : {false, true}) {
        SCOPED_TRACE(nodeDirectories ? "a node directory each" : "all in the BBS folder");
        bench::DoorFarmOptions options;
        options.Door = TREVOLAN_BINARY;
        options.Bbs = bbs;
        options.Count = 3;
        options.NodeDirectories = nodeDirectories;
        options.Arguments = {"--delay-unit=2", "--log=door{n}.log"};
        bench::DoorFarm farm(options);
        ASSERT_EQ(farm.Size(), 3U);
        for (std::size_t n = 0; n < farm.Size(); ++n) {
            std::string got;
            EXPECT_TRUE(bench::ReadUntil(farm[n].Caller, "Log off", seconds(10), got)) << n;
        }
        const int monitor = farm.AttachMonitor(0);
        ASSERT_GE(monitor, 0);
        std::string screen;
        EXPECT_TRUE(bench::ReadUntil(monitor, "Log off", seconds(10), screen));

        farm.HangUp(1);
        ASSERT_TRUE(farm.Wait(1, seconds(10)));
        EXPECT_EQ(farm[1].ExitCode, 6);
        EXPECT_FALSE(farm.Reap(0)); // its caller and its monitor are still there
        farm.SignalAll(SIGTERM);
        ASSERT_TRUE(farm.WaitAll(seconds(10)));
        EXPECT_EQ(farm[0].ExitCode, 6);
        EXPECT_EQ(farm[2].ExitCode, 6);
        const std::string log = bbs + (nodeDirectories ? "/NODE1" : "") + "/door1.log";
        EXPECT_EQ(access(log.c_str(), R_OK), 0) << log;
    }
}

} // namespace
