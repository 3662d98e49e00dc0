#include "platform/KeyDecoder.h"

#include "base/Cp437.h"
#include "tests/doubles/RecordingKeys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct KeyCase {
    const char* Name;
    std::string Bytes; // what the terminal sends
    bool Pause;        // a pause after the bytes (the decoder is flushed)
    std::string Expected;
};

std::string Decode(const std::string& bytes, bool pause, bool oneByteAtATime) {
    platform::KeyDecoderState state;
    doubles::RecordingKeys keys;
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    if (oneByteAtATime) {
        for (const std::uint8_t b : data) {
            platform::DecodeKeyBytes(state, std::span(&b, 1), keys);
        }
    } else {
        platform::DecodeKeyBytes(state, data, keys);
    }
    if (pause) {
        platform::FlushKeyDecoder(state, keys);
    }
    EXPECT_FALSE(pause && platform::KeyDecoderPending(state));
    return keys.Text;
}

// Test names show the case's name, not its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.Name;
}

class KeyDecoderTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTest, DeliversPcCodesWholeAndByteByByte) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(Decode(c.Bytes, c.Pause, false), c.Expected);
    EXPECT_EQ(Decode(c.Bytes, c.Pause, true), c.Expected);
}

// The PC's scan codes of the letters a to z, as its keyboard reports them with Alt held.
constexpr const char* AltLetterCodes =
    "0 30 0 48 0 46 0 32 0 18 0 33 0 34 0 35 0 23 0 36 0 37 0 38 0 "
    "50 0 49 0 24 0 25 0 16 0 19 0 31 0 20 0 22 0 47 0 17 0 45 0 "
    "21 0 44 ";

// Each letter from first on, as a terminal sends it with Alt: after ESC, or with the eighth bit.
std::string AltLetters(char first, bool eighthBit) {
    std::string bytes;
    for (int i = 0; i < 26; ++i) {
        const char letter = static_cast<char>(first + i);
        if (eighthBit) {
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(letter) | 0x80U));
        } else {
            bytes += {'\x1b', letter};
        }
    }
    return bytes;
}

const KeyCase Cases[] = {
    {"PlainText", "aZ1 ", false, "97 90 49 32 "},
    {"EnterAndTab", "\r\t", false, "13 9 "},
    {"DelIsBackspace", "\x7f", false, "8 "},
    {"CtrlCIsCtrlBreak", "\x03", false, "break "},
    {"CtrlAtIsExtended3", std::string(1, '\0'), false, "0 3 "},
    {"AltXAsEscX", "\x1bx", false, "0 45 "},
    {"AltShiftXIsAltX", "\x1bX", false, "0 45 "},
    {"AltHotKeys",
     "\x1bs\x1bh\x1bj\x1bl\x1b"
     "c",
     false, "0 31 0 35 0 36 0 38 0 46 "},
    // All in one read: ESC O and ESC [ followed by the next key's ESC are Alt-O and Alt-[.
    {"AltEveryLetterAsEscLetter", AltLetters('a', false), false, AltLetterCodes},
    {"AltEveryCapitalAsEscLetter", AltLetters('A', false), true, AltLetterCodes},
    {"AltBracketThenAltX", "\x1b[\x1bx", false, "0 26 0 45 "},
    // Meta keys that set the eighth bit: some of these bytes are UTF-8 lead bytes, which the
    // byte after them (or a pause) shows to be keys of their own.
    {"AltEveryLetterAsMeta", AltLetters('a', true), true, AltLetterCodes},
    {"AltEveryCapitalAsMeta", AltLetters('A', true), true, AltLetterCodes},
    {"MetaLeadByteAloneAfterPause", "\xea", true, "0 36 "},
    {"MetaLeadByteThenText", "\xf8q\xc3z", false, "0 45 113 0 46 122 "},
    {"MetaDigit", "\xb1", false, "0 120 "},
    {"AltDigits",
     "\x1b"
     "1\x1b"
     "0\x1b-",
     false, "0 120 0 129 0 130 "},
    {"Arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", false, "0 72 0 80 0 75 0 77 "},
    {"ApplicationArrows", "\x1bOA\x1bOD", false, "0 72 0 75 "},
    {"PageKeys", "\x1b[5~\x1b[6~", false, "0 73 0 81 "},
    {"HomeEndAllForms", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1b[7~\x1b[8~", false,
     "0 71 0 79 0 71 0 79 0 71 0 71 0 79 "},
    {"InsDel", "\x1b[2~\x1b[3~", false, "0 82 0 83 "},
    {"F1ToF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", false, "0 59 0 60 0 61 0 62 "},
    {"F1ToF10Xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     false, "0 59 0 60 0 61 0 62 0 63 0 64 0 65 0 66 0 67 0 68 "},
    {"F1ToF12Tilde", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", false,
     "0 59 0 63 0 64 0 68 0 133 0 134 "},
    {"LinuxConsoleF1F5", "\x1b[[A\x1b[[E", false, "0 59 0 63 "},
    {"ModifiedKeys", "\x1b[1;5D\x1b[1;3A\x1b[1;2P\x1b[5;5~\x1b[15;3~", false,
     "0 115 0 152 0 84 0 132 0 108 "},
    // rxvt marks Shift with '$', Ctrl with '^', both with '@'; Shift and Ctrl arrows by case.
    {"RxvtModifiedKeys", "\x1b[5^\x1b[6^\x1b[7$\x1b[8^\x1b[2@\x1b[11^\x1b[a\x1bOd\x1b[3$a", false,
     "0 132 0 118 0 71 0 117 0 146 0 94 0 72 0 115 0 83 97 "},
    {"ShiftTab", "\x1b[Z", false, "0 15 "},
    {"KeypadApplicationMode", "\x1bOM\x1bOp\x1bOy", false, "13 48 57 "},
    {"LoneEscapeAfterPause", "\x1b", true, "27 "},
    {"EscapeEscape", "\x1b\x1b", true, "27 27 "},
    {"EscapeThenControl", "\x1b\r", false, "0 28 "},
    {"EscapeThenOtherByte", "\x1b!", false, "27 33 "},
    {"UnknownSequencesDropped", "\x1b[?1;2c\x1b[200~a", false, "97 "},
    {"ControlByteCutsSequence", "\x1b[1\r", false, "13 "},
    {"Utf8ToCp437", "\xc3\xbc\xe2\x96\x91\xc2\xa0", false, "129 176 255 "},
    {"Utf8WithoutCp437Dropped", "\xe2\x82\xac\xf0\x9f\x98\x80x", false, "120 "},
    {"SmileyIsNotCtrlA", "\xe2\x98\xba", false, ""},
    {"TruncatedUtf8Dropped", "\xe2\x96z", false, "122 "},
    {"StrayBytesWithoutAltCodeDropped", "\x80\xa0\xbb", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<KeyCase>& p) {
                             return std::string(p.param.Name);
                         });

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKeyUntilAPause) {
    platform::KeyDecoderState state;
    doubles::RecordingKeys keys;
    const std::uint8_t first[] = {0x1b, '['};
    platform::DecodeKeyBytes(state, first, keys);
    EXPECT_TRUE(platform::KeyDecoderPending(state));
    EXPECT_EQ(keys.Text, "");
    const std::uint8_t rest[] = {'6', '~'};
    platform::DecodeKeyBytes(state, rest, keys);
    EXPECT_FALSE(platform::KeyDecoderPending(state));
    EXPECT_EQ(keys.Text, "0 81 ");
}

TEST(KeyDecoder, Cp437FromUnicodeInvertsTheGlyphTable) {
    for (int c = 128; c < 256; ++c) {
        EXPECT_EQ(platform::Cp437FromUnicode(base::Cp437ToUnicode[static_cast<std::size_t>(c)]), c);
    }
    EXPECT_EQ(platform::Cp437FromUnicode(U'A'), 'A');
    EXPECT_EQ(platform::Cp437FromUnicode(U'\x1b'), 0);
}

} // namespace
