// Outside bytes in log lines and on standard error: escaped, so a line is one event of the
// door's own and never an escape sequence, through the real log file.
#include "platform/Log.h"
#include "platform/posix/Host.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One text from outside and the exact form it must take in a log line; Name becomes the last part
// of the test's name.
struct EscapeCase {
    const char* Name;
    std::string Text;
    std::string Expected;
};

// The fixture bears the name of the function under test, which is why the call in the test body is
// qualified with its namespace.
class EscapeOutsideText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeOutsideText, ShowsEveryControlByteAndTheBackslash) {
    EXPECT_EQ(platform::EscapeOutsideText(GetParam().Text), GetParam().Expected);
}

// The NUL case gives its length, 4, because a plain literal would end at the zero byte. A
// backslash is doubled so that a typed backslash and n cannot be mistaken for an escaped line end.
// Bytes from 0x80 up come out as UTF-8: 0x81 becomes C3 BC.
INSTANTIATE_TEST_SUITE_P(Bytes, EscapeOutsideText,
                         ::testing::Values(EscapeCase{"Plain", "Joe Caller, Springfield 1-2",
                                                      "Joe Caller, Springfield 1-2"},
                                           EscapeCase{"LineEnds", "a\nb\rc\td", "a\\nb\\rc\\td"},
                                           EscapeCase{"Backslash", "C:\\RA\\", "C:\\\\RA\\\\"},
                                           EscapeCase{"Escape", "\x1b[2J", "\\x1B[2J"},
                                           EscapeCase{"NulAndDelete", std::string("x\0y\x7f", 4),
                                                      "x\\x00y\\x7F"},
                                           EscapeCase{"LowControls", "\x01\x1f", "\\x01\\x1F"},
                                           EscapeCase{"Cp437", "\x81\xfe\xff\xb0",
                                                      "\xc3\xbc\xe2\x96\xa0\xc2\xa0\xe2\x96\x91"}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(LogFile, AForgedNameStaysOneEscapedLine) {
    support::TempBbs dir;
    std::string error;
    const std::string path = dir.PathOf("door.log");
    {
        // The log lives only in this inner block, so it is closed, with its last lines written,
        // before the file is read.
        auto log = posix::OpenLogFile(path, error);
        ASSERT_TRUE(log) << error;
        log->Write("start: caller Joe\nfatal error 0: forged\x1b[2J\x82, link stdio");
        log->Write("end: exit code 0");
    }
    const std::string text = support::ReadTextFile(path);
    // Two writes must give two lines; the line feed inside the first text would make a third if it
    // went through raw.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The search starts at the bracket that closes the line's prefix, so whatever stands before it
    // does not matter.
    EXPECT_NE(
        text.find("] start: caller Joe\\nfatal error 0: forged\\x1B[2J\xc3\xa9, link stdio\n"),
        std::string::npos)
        << text;
}

} // namespace
