/*
 * Checks that host file images are built from named fields and can be dumped back as text.
 * BuildHostFile fills the image and returns an empty string, or a message when it refuses;
 * DumpHostFile gives name=value lines. Single bytes are checked for place and byte order, the dump
 * for the way back.
 */
#include "tools/hostfile/HostFiles.h"

#include "door/HostRecords.h"

#include <gtest/gtest.h>

namespace {

using namespace tools;

TEST(HostFiles, FieldsLandAtTheirOffsetsOverThePattern) {
    std::vector<std::uint8_t> image;
    ASSERT_EQ(BuildHostFile(HostFileKind::ExitInfo,
                            {{{"fill", "pattern"},
                              {"name", "Ann"},
                              {"baud", "38400"},
                              {"ansi", "1"},
                              {"userindex", "-1"},
                              {"menu2", "SUB"}}},
                            image),
              "");
    ASSERT_EQ(image.size(), door::ExitInfoSize);
    // Strings are stored as a length byte followed by the characters, hence 3 before "Ann".
    EXPECT_EQ(image[241], 3);
    EXPECT_EQ(image[242], 'A');
    // The low byte comes first: 38400 is 0x9600, stored as 0x00 and 0x96.
    EXPECT_EQ(image[0] | (image[1] << 8), 38400);
    // The ansi field is a single bit, value 8, in byte 675.
    EXPECT_EQ(image[241 + 434] & 8, 8);
    EXPECT_EQ(image[241 + 434] & ~8, PatternByte(241 + 434) & ~8); // the other bits kept
    // The index -1 is stored as 0xFF, and the dump below must read it back as signed.
    EXPECT_EQ(image[1299], 0xFF);
    EXPECT_EQ(image[1329], 3);
    EXPECT_EQ(image[2000], PatternByte(2000));
    const std::string dump = DumpHostFile(HostFileKind::ExitInfo, image);
    EXPECT_NE(dump.find("name=Ann\n"), std::string::npos);
    EXPECT_NE(dump.find("userindex=-1\n"), std::string::npos);
    EXPECT_NE(dump.find("menu2=SUB\n"), std::string::npos);
}

TEST(HostFiles, UsersHoldOneRecordPerFieldList) {
    std::vector<std::uint8_t> image;
    ASSERT_EQ(BuildHostFile(HostFileKind::Users,
                            {{{"name", "Sysop"}}, {{"name", "Joe"}, {"security", "20"}}}, image),
              "");
    ASSERT_EQ(image.size(), 2 * door::UserRecordSize);
    const std::string dump = DumpHostFile(HostFileKind::Users, image);
    // Records are numbered from 0, so the second list is record 1.
    EXPECT_NE(dump.find("record=1\nname=Joe\n"), std::string::npos);
    EXPECT_NE(dump.find("security=20\n"), std::string::npos);
}

TEST(HostFiles, BadFieldsAreRefusedWithTheirName) {
    std::vector<std::uint8_t> image;
    // Each entry breaks one rule: text too long, a number beyond 16 bits (70000 is over 65535), a
    // flag other than 0 or 1, an unknown field, a word for a number, an unknown fill.
    const std::vector<std::pair<HostFileKind, FieldValue>> bad = {
        {HostFileKind::ExitInfo, {"name", std::string(36, 'x')}},
        {HostFileKind::ExitInfo, {"baud", "70000"}},
        {HostFileKind::ExitInfo, {"ansi", "2"}},
        {HostFileKind::ExitInfo, {"colour", "1"}},
        {HostFileKind::Modem, {"speed", "fast"}},
        {HostFileKind::Config, {"textfiles", std::string(61, 'p')}},
        {HostFileKind::Config, {"fill", "lots"}},
    };
    for (const auto& [kind, field] : bad) {
        const std::string error = BuildHostFile(kind, {{field}}, image);
        EXPECT_NE(error.find(field.Name), std::string::npos) << field.Name << ": " << error;
    }
    // This kind holds a single record, so two field lists are refused even when both are empty.
    EXPECT_NE(BuildHostFile(HostFileKind::Config, {{}, {}}, image), "");
    // The directory and the case of the letters do not matter.
    EXPECT_EQ(KindFromName("/srv/bbs/exitinfo.bbs"), HostFileKind::ExitInfo);
    EXPECT_EQ(KindFromName("Modem.Ra"), HostFileKind::Modem);
    EXPECT_EQ(KindFromName("NOTES.TXT"), std::nullopt);
    EXPECT_NE(DumpHostFile(HostFileKind::Config, std::vector<std::uint8_t>(10)).find("short"),
              std::string::npos);
}

} // namespace
