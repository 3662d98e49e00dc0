/*
 * Checks the Telnet layer in both directions: the filter that takes protocol bytes out of a
 * caller's input and gathers the answers owed, and the escaping of outgoing data. A table of cases
 * and a run of random streams both go through one helper, which cuts the input into pieces and
 * carries a single filter's state across them. The results must not depend on where the cuts fall,
 * since a network read may end in the middle of a command.
 */
#include "platform/Telnet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A char of "\xff" becomes 255 here even where char is signed. A bare literal is measured up to
// its first NUL, so text holding a NUL has to arrive as a std::string.
Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Input, Keys and Replies are std::string so that NUL bytes inside them count towards the length.
struct FilterCase {
    const char* Name;
    std::string Input;
    std::string Keys;
    std::string Replies;
};

// The input in the given pieces, the filter's state carried from piece to piece.
std::pair<Bytes, Bytes> Filter(const std::string& input, std::size_t piece) {
    // One filter serves all pieces of a call, and each call starts with a new one, so runs don't
    // affect each other.
    platform::TelnetFilter filter;
    Bytes keys;
    Bytes replies;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        // The piece is copied because the filter rewrites it in place. substr shortens the last
        // one: 5 bytes in pieces of 2 give 2, 2 and 1.
        Bytes chunk = B(std::string_view(input).substr(at, piece));
        // Only the first kept bytes of the chunk are keys; what lies behind them is left over and
        // ignored. Replies add up in one vector over all calls.
        const std::size_t kept = platform::FilterTelnetInput(filter, chunk, replies);
        keys.insert(keys.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    return {keys, replies};
}

// A failing case names itself, not its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.Name;
}

class TelnetInput : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TelnetInput, WholeAndSplitAtEveryByte) {
    const FilterCase& c = GetParam();
    // One more than the length gives the whole input in a single piece and is never 0. Pieces of 1
    // part every command from its own bytes.
    for (const std::size_t piece : {c.Input.size() + 1, std::size_t{1}, std::size_t{2}}) {
        const auto [keys, replies] = Filter(c.Input, piece);
        EXPECT_EQ(keys, B(c.Keys)) << "pieces of " << piece;
        EXPECT_EQ(replies, B(c.Replies)) << "pieces of " << piece;
    }
}

using namespace std::string_literals;

// Literals are broken after some hex escapes because a following letter such as b would be read as
// another hex digit. The s suffix keeps text beyond a NUL. In AfterLettingGoARequestIsNew, seven
// commands for option 0x18 earn four replies: the WONT and the DONT get none but make the next
// request new, and the last DO only repeats.
INSTANTIATE_TEST_SUITE_P(
    Table, TelnetInput,
    ::testing::Values(FilterCase{"PlainBytesPass", "abc\x1b[A\x7f", "abc\x1b[A\x7f", ""},
                      FilterCase{"DoubledIacIsByte255",
                                 "a\xff\xff"
                                 "b",
                                 "a\xff"
                                 "b",
                                 ""},
                      FilterCase{"CommandsAreDropped",
                                 "a\xff\xf1"
                                 "b\xff\xf9"
                                 "c\xff\xf6",
                                 "abc", ""},
                      FilterCase{"AcceptedOptionsGetNoAnswer",
                                 "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"
                                 "x"s,
                                 "x", ""},
                      FilterCase{"OtherRequestsAreRefusedOnce",
                                 "\xff\xfb\x1f\xff\xfd\x18"
                                 "x",
                                 "x", "\xff\xfe\x1f\xff\xfc\x18"},
                      // A request repeated is answered once; let go of (WONT, DONT) and asked
                      // again, it is a new one.
                      FilterCase{"ARepeatedRequestIsRefusedOnce",
                                 "\xff\xfb\x18\xff\xfd\x18\xff\xfb\x18\xff\xfd\x18\xff\xfb\x18"
                                 "x",
                                 "x", "\xff\xfe\x18\xff\xfc\x18"},
                      FilterCase{"AfterLettingGoARequestIsNew",
                                 "\xff\xfb\x18\xff\xfc\x18\xff\xfb\x18\xff\xfd\x18\xff\xfe\x18"
                                 "\xff\xfd\x18\xff\xfd\x18",
                                 "", "\xff\xfe\x18\xff\xfe\x18\xff\xfc\x18\xff\xfc\x18"},
                      FilterCase{"RefusalsAreNotAnswered",
                                 "\xff\xfc\x1f\xff\xfe\x18"
                                 "x",
                                 "x", ""},
                      FilterCase{"SubnegotiationIsRemoved",
                                 "a\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
                                 "b"s,
                                 "ab", ""},
                      FilterCase{"DoubledIacInsideSubnegotiation",
                                 "\xff\xfa\x18\x00\xff\xff"
                                 "x\xff\xf0"
                                 "y"s,
                                 "y", ""},
                      FilterCase{"CrLfIsOneCr", "a\r\nb", "a\rb", ""},
                      FilterCase{"CrNulIsOneCr", "a\r\0b"s, "a\rb", ""},
                      FilterCase{"CrBeforeOtherByteStays", "a\rb\r\r\n", "a\rb\r\r", ""},
                      FilterCase{"LoneLfStays", "a\nb", "a\nb", ""},
                      FilterCase{"CrThenCommandThenLf", "\r\xff\xf1\n", "\r\n", ""},
                      FilterCase{"NulAloneStays", "a\0b"s, "a\0b"s, ""}),
    [](const auto& c) { return std::string(c.param.Name); });

// Random streams rich in the bytes that matter, cut at random places: the cut never changes what
// the caller typed or what is answered, and the filter never grows its input.
TEST(TelnetInputProperty, WhereReadsEndNeverMatters) {
    // The fixed seed yields the same streams on every run, so a round named in a failure can be
    // reproduced.
    std::mt19937 random(1954);
    // The draw below uses % 11, which must match the number of entries. 255 is listed twice to
    // come up twice as often as the others.
    const std::uint8_t special[] = {255, 255, 250, 240, 251, 253, 13, 10, 0, 31, 1};
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) {
            input.push_back(
                static_cast<char>(random() % 2 == 0 ? special[random() % 11] : random() % 256));
        }
        const auto whole = Filter(input, input.size() + 1);
        EXPECT_LE(whole.first.size(), input.size());
        // From 1 to 5; a piece of 0 would keep the loop in Filter from advancing.
        const std::size_t piece = 1 + random() % 5;
        EXPECT_EQ(Filter(input, piece), whole) << "round " << round << ", pieces of " << piece;
    }
}

// The leading '>' shows that data is appended to what the buffer already holds. Eight bytes with
// four 255s among them become twelve, thirteen with the '>'.
TEST(TelnetOutput, Byte255IsDoubledAndNothingElseChanges) {
    Bytes out = {'>'};
    platform::AppendTelnetData(B("\xff"
                                 "a\r\n\xff\xff"
                                 "b\xff"),
                               out);
    EXPECT_EQ(out, B(">\xff\xff"
                     "a\r\n\xff\xff\xff\xff"
                     "b\xff\xff"));
}

} // namespace
