#include "platform/DosPath.h"

#include <gtest/gtest.h>

namespace {

using platform::MatchesDosPattern;
using platform::SplitDosPath;

TEST(DosPath, EightThreeMatching) {
    struct Case {
        const char* Name;
        const char* Pattern;
        bool Matches;
    };
    const Case cases[] = {
        {"LOCKOUT.A01", "LOCKOUT.A??", true},
        {"lockout.a1", "LOCKOUT.A??", true}, // ? also matches nothing at the end of a part
        {"lockout.a", "LOCKOUT.A??", true},
        {"lockout.b01", "LOCKOUT.A??", false},
        {"lockout.a012", "LOCKOUT.A??", false},
        {"lockout", "LOCKOUT.A??", false},
        {"readme", "*", true}, // no dot in the pattern asks for no extension
        {"readme.txt", "*", false},
        {"readme.txt", "*.*", true},
        {"readme", "*.*", true},
        {"readme.txt", "R*.T*", true},
        {"readme.txt", "*E.TXT", true}, // what follows * in a part is not looked at
        {"EDIT.COM", "edit.com", true},
        {"EDIT.COM", "edit.co", false},
        {".profile", "*", true}, // a leading dot belongs to the name
        {"archive.tar.gz", "*.gz", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesDosPattern(c.Name, c.Pattern), c.Matches) << c.Name << " ~ " << c.Pattern;
    }
}

TEST(DosPath, SplitsDriveRootAndComponents) {
    auto p = SplitDosPath("c:\\RA\\\\TXT/lockout.a??");
    EXPECT_EQ(p.Drive, 'C');
    EXPECT_TRUE(p.Rooted);
    EXPECT_EQ(p.Components, (std::vector<std::string>{"RA", "TXT", "lockout.a??"}));
    p = SplitDosPath("D:games");
    EXPECT_EQ(p.Drive, 'D');
    EXPECT_FALSE(p.Rooted);
    p = SplitDosPath("exitinfo.bbs");
    EXPECT_EQ(p.Drive, 0);
    EXPECT_FALSE(p.Rooted);
    EXPECT_EQ(p.Components, std::vector<std::string>{"exitinfo.bbs"});
    EXPECT_TRUE(SplitDosPath("/srv/bbs/").Rooted);
}

} // namespace
