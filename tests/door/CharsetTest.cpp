/*
 * Checks the conversion between the door's CP437 bytes and a UTF-8 caller, in both directions. The
 * first half drives the converters alone, each with a state object that carries unfinished
 * commands or characters from one call to the next. The second half goes through the door's own
 * send and key functions, with a loopback link in place of the caller. Bytes that belong to AVATAR
 * or RIP commands must pass unconverted, while text around them is translated.
 */
#include "door/Charset.h"

#include "console/Console.h"
#include "door/Input.h"
#include "door/Link.h"
#include "door/Output.h"
#include "door/Session.h"
#include "platform/Platform.h"
#include "tests/doubles/LoopbackLink.h"
#include "tests/support/WholeRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using door::Session;

// Uses one state for all pieces, so a command cut between two calls must still be recognized in
// the second.
std::string Fold(const std::string& in, bool avatar, bool rip, bool byteByByte) {
    door::Utf8Output state;
    std::string out;
    // Folding can lengthen the data: a CP437 glyph takes up to three bytes in UTF-8. The extra
    // three keep the buffer from being empty for empty input.
    std::vector<std::uint8_t> buffer(in.size() * 3 + 3);
    const auto* data = reinterpret_cast<const std::uint8_t*>(in.data());
    // The lower bound of 1 keeps the step from being zero when the input is empty.
    const std::size_t step = byteByByte ? 1 : std::max<std::size_t>(in.size(), 1);
    for (std::size_t i = 0; i < in.size(); i += step) {
        const auto piece = std::span<const std::uint8_t>(data + i, std::min(step, in.size() - i));
        const std::size_t n = door::FoldToUtf8(state, avatar, rip, piece, buffer);
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    return out;
}

std::string Unfold(const std::string& in) {
    door::Utf8Input state;
    std::string out;
    for (const char c : in) {
        door::UnfoldFromUtf8(state, static_cast<std::uint8_t>(c));
        // A loop, not a single test, because one byte can release several: a held lead byte
        // followed by "a" turns out not to be UTF-8, and both come out together.
        while (door::InputReady(state)) {
            out.push_back(static_cast<char>(door::TakeInput(state)));
        }
    }
    return out;
}

struct FoldCase {
    const char* Name;
    std::string In;
    bool Avatar, Rip;
    std::string Out;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << c.Name;
}

class FoldTable : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTable, WholeAndOneByteAtATime) {
    const auto& c = GetParam();
    EXPECT_EQ(Fold(c.In, c.Avatar, c.Rip, false), c.Out);
    EXPECT_EQ(Fold(c.In, c.Avatar, c.Rip, true), c.Out);
}

// In the first AVATAR case 0x9F is the operand of 0x16 0x01 and stays, while the next byte, 0xC4,
// is text and becomes U+2500. In the RIP case a backslash at the line's end carries the command
// on, so 0xDB on the next line stays too; conversion resumes after the line end that has no
// backslash.
INSTANTIATE_TEST_SUITE_P(
    Output, FoldTable,
    ::testing::Values(
        FoldCase{"AsciiAndControlsAsTheyAre", "Hi\r\n\x07\x1b[1;31m\x7f", false, false,
                 "Hi\r\n\x07\x1b[1;31m\x7f"},
        FoldCase{"BoxDrawing", "\xc9\xcd\xbb", false, false, "\u2554\u2550\u2557"},
        FoldCase{"AccentsAndBlocks", "\x81\x82\xb0\xdb\xe1", false, false,
                 "\u00fc\u00e9\u2591\u2588\u00df"},
        FoldCase{"NoBreakSpace", "\xff", false, false, "\u00a0"},
        FoldCase{"AvatarOperandsAsTheyAre", "\x16\x01\x9f\xc4\x16\x08\x81\x82\x19\xdb\x05\xb0",
                 true, false, "\x16\x01\x9f\u2500\x16\x08\x81\x82\x19\xdb\x05\u2591"},
        FoldCase{"AvatarAreaAndPattern", "\x16\x0d\x1e\xdb\x05\x10\x16\x19\x02\xb0\xb1\x09\xb2",
                 true, false, "\x16\x0d\x1e\xdb\x05\x10\x16\x19\x02\xb0\xb1\x09\u2593"},
        // The same bytes are text for a caller without AVATAR.
        FoldCase{"NoAvatarNoCommands", "\x16\x01\x9f", false, false, "\x16\x01\u0192"},
        FoldCase{"RipCommandLines", "!|c\xb0|@\xdb\\\r\n\xdb\r\n\xb0 !x\xb0", false, true,
                 "!|c\xb0|@\xdb\\\r\n\xdb\r\n\u2591 !x\u2591"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(Utf8Input, FoldsBackToTheCp437Bytes) {
    EXPECT_EQ(Unfold("abc\r\x1b[A"), "abc\r\x1b[A");
    // Each character maps to its single CP437 byte: 0x82, 0xC4 and 0xFF.
    EXPECT_EQ(Unfold("\u00e9\u2500\u00a0"), "\x82\xc4\xff");
    // No CP437 glyph: dropped. An overlong form: dropped.
    EXPECT_EQ(Unfold("a\u20acb\xe0\x80\x80"), "ab");
    // A CP437 terminal's bytes that are no UTF-8 go on as they are.
    EXPECT_EQ(Unfold("\xc4"
                     "a\x8e\xfe"),
              "\xc4"
              "a\x8e\xfe");
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // Round trip over all 256 byte values with both command modes off, so each byte is treated as
    // text and has to come back unchanged.
    EXPECT_EQ(Unfold(Fold(all, false, false, false)), all);
}

// The global host keeps the addresses of the clock and link members, so door calls are valid only
// while the fixture lives.
class Utf8Caller : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetEverything();
        console::InitConsole();
        platform::Host.Time = &clock;
        platform::Host.Link = &link;
        platform::Host.Options.CallerCharset = platform::Charset::Utf8;
        Session.RemoteActive = 1;
        Session.Ansi = 1;
        Session.TextOnly = 0;
    }
    void TearDown() override { support::ResetEverything(); }
    std::string Sent() {
        // Output may still be waiting in the link, so it is flushed before the bytes are read.
        link.Flush();
        return std::string(link.Sent.begin(), link.Sent.end());
    }

    platform::VirtualClock clock;
    doubles::LoopbackLink link;
};

TEST_F(Utf8Caller, TextGoesAsUtf8AndTheLocalScreenKeepsCp437) {
    door::SetForeground(14);
    door::SendString("\xda\xc4\xbf x");
    // Colour 14 is 8 + 6, sent as bold plus 33. The colour goes out together with the text that
    // needs it.
    EXPECT_EQ(Sent(), "\x1b[1;33m\u250c\u2500\u2510 x");
    EXPECT_EQ(console::Screen.Image.Row(1)[0].Char, 0xDA);
}

TEST_F(Utf8Caller, AvatarAttributesGoAsTheyAre) {
    Session.Avatar = 1;
    Session.Background = 1;
    door::SetForeground(15);
    door::SendChar(0xB2);
    // Background 1 and foreground 15 make the operand 0x1F, sent raw after 0x16 0x01; only the
    // 0xB2 behind it is text and is translated.
    EXPECT_EQ(Sent(), "\x16\x01\x1f\u2593");
}

TEST_F(Utf8Caller, AKeyIsWaitingOnceItsWholeCharacterHasCome) {
    link.Deliver(1, {0xC3});
    link.Deliver(4, {0xA9, 'x'}); // the lead byte is taken at the first poll, with a second look
    EXPECT_FALSE(door::KeyAvailable());
    EXPECT_FALSE(door::KeyAvailable());
    ASSERT_TRUE(door::KeyAvailable());
    // The two bytes 0xC3 0xA9 arrive as one key, the CP437 code of the accented e.
    EXPECT_EQ(door::GetKey(), 0x82);
    ASSERT_TRUE(door::KeyAvailable());
    EXPECT_EQ(door::GetKey(), 'x');
    EXPECT_FALSE(door::KeyAvailable());
}

TEST_F(Utf8Caller, Cp437CallersAreLeftAlone) {
    // Overrides the charset chosen in SetUp. The same pair 0xC3 0xA9 is now two separate keys, and
    // 0xC4 goes out as a single byte.
    platform::Host.Options.CallerCharset = platform::Charset::Cp437;
    link.Deliver(1, {0xC3, 0xA9});
    door::SendString("\xc4");
    EXPECT_EQ(Sent(), "\xc4");
    ASSERT_TRUE(door::KeyAvailable());
    EXPECT_EQ(door::GetKey(), 0xC3);
}

} // namespace
