/*
 * Checks how line settings are packed into a driver code and how the door polls the link for bytes
 * and carrier. The fixture puts a loopback link behind the global host and marks the session as
 * remote, so the door's calls end up in the double's records of codes, bytes and polls. A lost
 * carrier surfaces as a ProgramExit, which ExitCodeOf turns into a number.
 */
#include "door/Link.h"

#include "console/Console.h"
#include "console/ScreenDump.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "platform/ProgramExit.h"
#include "tests/doubles/LoopbackLink.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class DoorLink : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        console::InitConsole();
        platform::Host.Time = &clock;
        platform::Host.Link = &link;
        door::Session.RemoteActive = 1;
    }
    // The host holds the addresses of clock and link, so it is reset while both members still
    // exist.
    void TearDown() override { support::ResetEverything(); }

    // The exit code the call ended the run with, or -1 when it returned.
    template <typename Call>
    int ExitCodeOf(Call call) {
        try {
            call();
        } catch (const platform::ProgramExit& exit) {
            return exit.Code;
        }
        return -1;
    }

    platform::VirtualClock clock;
    doubles::LoopbackLink link;
};

struct LineCase {
    const char* Name;
    std::uint16_t Speed;
    std::uint8_t DataBits;
    char Parity;
    std::uint8_t StopBits;
    std::uint8_t Code;
};

// A failing case names itself, not its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineCodes : public DoorLink, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCodes, PackSpeedAndFramingAndReachTheDriver) {
    const LineCase& c = GetParam();
    EXPECT_EQ(door::LineCode(c.Speed, c.DataBits, c.Parity, c.StopBits), c.Code);
    door::SetLineParameters(0, c.Speed, c.DataBits, c.Parity, c.StopBits);
    // One call must give one code; the check also guards the index below.
    ASSERT_EQ(link.LineCodes.size(), 1u);
    EXPECT_EQ(link.LineCodes[0], c.Code);
}

// Speed fills the top three bits, parity the next two, a second stop bit adds 4 and the low two
// bits hold data bits less five. So 2400 7E1 is 0xA0 + 0x18 + 2 = 0xBA, and 300 5O2 is 0x40 + 0x08
// + 4 = 0x4C. Unknown framing adds nothing, and an unlisted speed takes the code of 19200.
INSTANTIATE_TEST_SUITE_P(
    Table, LineCodes,
    ::testing::Values(LineCase{"Speed2400_7E1", 2400, 7, 'e', 1, 0xBA},
                      LineCase{"Speed19200_8N1", 19200, 8, 'N', 1, 0x03},
                      LineCase{"Speed9600_8N1", 9600, 8, 'N', 1, 0xE3},
                      LineCase{"Speed57600AsksFor38400", 57600, 8, 'N', 1, 0x23},
                      LineCase{"Speed300_5O2", 300, 5, 'o', 2, 0x4C},
                      LineCase{"Speed1200_6E1", 1200, 6, 'E', 1, 0x99},
                      LineCase{"OtherSpeedIs19200", 14400, 8, 'n', 1, 0x03},
                      LineCase{"NineBitsParityMThreeStopsAddNothing", 4800, 9, 'M', 3, 0xC0}),
    [](const auto& c) { return std::string(c.param.Name); });

TEST_F(DoorLink, SpeedZeroLeavesTheDriverAlone) {
    // Zero is not handled as an unlisted speed: 14400 falls back to 19200, while 0 sends no code
    // at all.
    door::SetLineParameters(0, 0, 8, 'N', 1);
    EXPECT_TRUE(link.LineCodes.empty());
}

TEST_F(DoorLink, ADriverThatDoesNotAnswerIsAbsent) {
    link.Answers = false;
    EXPECT_FALSE(door::FossilInit(0));
    link.Answers = true;
    EXPECT_TRUE(door::FossilInit(0));
}

TEST_F(DoorLink, InactiveLinkIsNeverAskedEvenWithDataAndNoCarrier) {
    door::Session.RemoteActive = 0;
    link.Deliver(0, {'x'});
    // With a byte ready and a drop due, a single poll would either find the byte or end the run.
    link.DropCarrierAtPoll = 1;
    EXPECT_FALSE(door::RemoteKeyWaiting());
    EXPECT_EQ(link.Polls, 0);
}

TEST_F(DoorLink, KeysArriveInOrderWhileTheCarrierHolds) {
    link.Deliver(2, {'a', 'b'});
    EXPECT_FALSE(door::RemoteKeyWaiting());
    ASSERT_TRUE(door::RemoteKeyWaiting());
    EXPECT_EQ(door::FossilReceive(), 'a');
    ASSERT_TRUE(door::RemoteKeyWaiting());
    EXPECT_EQ(door::FossilReceive(), 'b');
    EXPECT_FALSE(door::RemoteKeyWaiting());
}

TEST_F(DoorLink, LostCarrierWithDataWaitingEndsTheRunWithSix) {
    link.Deliver(0, {'x'});
    link.DropCarrierAtPoll = 1;
    EXPECT_EQ(ExitCodeOf([] { (void)door::RemoteKeyWaiting(); }), 6);
    // RowText gives the screen's 0xFE byte as U+25A0.
    EXPECT_EQ(console::RowText(console::Screen.Image, 1).rfind("\u25A0 Carrier lost!", 0), 0u);
    EXPECT_EQ(console::Screen.Attribute, 15);
}

TEST_F(DoorLink, DroppedDtrReadsAsLostCarrierAtTheNextPoll) {
    door::FossilTransmit('A');
    door::DropDtr();
    EXPECT_TRUE(link.DtrDropped);
    EXPECT_EQ(ExitCodeOf([] { (void)door::RemoteKeyWaiting(); }), 6);
    // Ending the run adds nothing to what was sent before the drop.
    EXPECT_EQ(link.Sent, std::vector<std::uint8_t>{'A'});
}

} // namespace
