// The sysop's token: the sysop's own file taken only when nobody else may read it and the token
// is long enough; one made at start kept in a folder of the tool's own, and taken up again.
#include "tools/watch/Token.h"

#include "tests/support/Spawn.h"
#include "tests/support/TempBbs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stream is a temporary, closed at the end of its statement, so the text is in the file before
// chmod runs. The mode is set last because the umask could trim one given at creation. A failed
// ASSERT leaves only this helper; the calling test goes on.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// lstat looks at the path itself, so a link would show its own mode and not its target's. The mask
// drops the file type and keeps the permission, set-id and sticky bits, so the result compares
// with plain octal such as 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SysopToken, MatchesOnlyTheWholeToken) {
    EXPECT_TRUE(tools::TokenMatches("s3cret", "s3cret"));
    for (const char* wrong : {"", "s3cre", "s3crett", "S3cret", "s3cre\0t", "x3cret"}) {
        EXPECT_FALSE(tools::TokenMatches(wrong, "s3cret")) << wrong;
    }
    // Two empty strings are equal, yet must not match: an unset token cannot be met by sending
    // nothing.
    EXPECT_FALSE(tools::TokenMatches("", ""));
}

TEST(SysopToken, TheSysopsFileIsTakenOnlyWhenItKeepsTheTokenSecret) {
    struct Case {
        const char* Name;
        const char* Text;
        mode_t Mode;
        const char* Token; // nullptr: refused
        const char* Why;   // a part of the reason given
    };
    // The first two rows fix what counts as the token: the first line, without its line ending or
    // trailing blanks. The second is also the shortest that passes, 16 characters once the two
    // spaces are gone. The rows refused for their mode or their characters hold 19-character
    // tokens, so length cannot be the reason.
    const Case cases[] = {
        {"Private", "sysop-secret-7f3a9c\r\nsecond line\n", 0600, "sysop-secret-7f3a9c", ""},
        {"ReadOnlyForTheSysop", "0123456789abcdef  \n", 0400, "0123456789abcdef", ""},
        {"OthersMayRead", "sysop-secret-7f3a9c\n", 0644, nullptr,
         "may be read by others (mode 0644)"},
        {"TheGroupMayRead", "sysop-secret-7f3a9c\n", 0640, nullptr, "chmod 600"},
        {"OthersMayWrite", "sysop-secret-7f3a9c\n", 0602, nullptr, "mode 0602"},
        {"FifteenCharacters", "0123456789abcde\n", 0600, nullptr,
         "is 15 characters long: at least 16"},
        {"Empty", "", 0600, nullptr, "is 0 characters long"},
        {"ACookieCannotCarryIt", "sysop;secret=7f3a9c\n", 0600, nullptr, "letters, digits"},
        {"APlusBecomesASpaceInAnAddress", "sysop+secret+7f3a9c\n", 0600, nullptr, "- . _ ~ / ="},
    };
    support::TempBbs dir;
    for (const Case& c : cases) {
        const std::string path = dir.PathOf(c.Name);
        WriteFile(path, c.Text, c.Mode);
        tools::SysopToken token;
        std::string error;
        const bool taken = tools::ReadToken(path, token, error);
        EXPECT_EQ(taken, c.Token != nullptr) << c.Name << ": " << error;
        if (c.Token != nullptr) {
            EXPECT_EQ(token.Value, c.Token) << c.Name;
            EXPECT_EQ(token.File, path);
            EXPECT_FALSE(token.Made);
        } else {
            // The text of a refusal is checked too, so a file turned down for the wrong reason
            // fails the test.
            EXPECT_NE(error.find(c.Why), std::string::npos) << c.Name << ": " << error;
            EXPECT_NE(error.find(path), std::string::npos) << c.Name << ": " << error;
        }
    }
    tools::SysopToken token;
    std::string error;
    EXPECT_FALSE(tools::ReadToken(dir.Dir(), token, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(tools::ReadToken(dir.PathOf("missing"), token, error));
    EXPECT_NE(error.find("cannot read the token file"), std::string::npos) << error;
}

TEST(SysopToken, OneIsMadeInAFolderOfItsOwnAndTakenUpAgainAfterARestart) {
    support::TempBbs base;
    tools::SysopToken first;
    std::string error;
    ASSERT_TRUE(tools::KeepToken(base.Dir(), first, error)) << error;
    EXPECT_TRUE(first.Made);
    EXPECT_EQ(first.File, base.PathOf("trevolan-watch/token"));
    EXPECT_EQ(ModeOf(base.PathOf("trevolan-watch")), 0700U);
    EXPECT_EQ(ModeOf(first.File), 0600U);
    // 256 bits as hex digits, and nothing else left in the folder.
    EXPECT_EQ(first.Value.size(), 64U);
    EXPECT_EQ(first.Value.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(support::ReadTextFile(first.File), first.Value + "\n");

    // Starts blank, so a value equal to the first has to come from KeepToken taking up the stored
    // token.
    tools::SysopToken again;
    ASSERT_TRUE(tools::KeepToken(base.Dir(), again, error)) << error;
    EXPECT_EQ(again.Value, first.Value);

    support::TempBbs elsewhere;
    tools::SysopToken other;
    ASSERT_TRUE(tools::KeepToken(elsewhere.Dir(), other, error)) << error;
    EXPECT_NE(other.Value, first.Value) << "a token of its own for every folder";
}

TEST(SysopToken, AFolderOrFileOthersMayReadIsRefusedAndLeftAlone) {
    struct Case {
        const char* Name;
        mode_t FolderMode;
        mode_t FileMode; // 0: no file
        const char* Why;
    };
    const Case cases[] = {
        {"FolderOpenToOthers", 0755, 0, "chmod 700"},
        {"FolderOpenToTheGroup", 0750, 0, "mode 0750"},
        {"FileOpenToOthers", 0700, 0644, "remove it for a new token"},
    };
    for (const Case& c : cases) {
        support::TempBbs base;
        const std::string folder = base.PathOf("trevolan-watch");
        ASSERT_EQ(mkdir(folder.c_str(), c.FolderMode), 0);
        // mkdir's mode is cut by the umask: under 077 a folder asked for as 0755 would arrive as
        // 0700 and no longer be open to others. chmod sets the exact mode.
        ASSERT_EQ(chmod(folder.c_str(), c.FolderMode), 0);
        if (c.FileMode != 0) {
            // Twenty allowed characters, so the file's mode is all there is to refuse.
            WriteFile(folder + "/token", "0123456789abcdef0123\n", c.FileMode);
        }
        tools::SysopToken token;
        std::string error;
        EXPECT_FALSE(tools::KeepToken(base.Dir(), token, error)) << c.Name;
        EXPECT_NE(error.find(c.Why), std::string::npos) << c.Name << ": " << error;
        // The refused call must neither tighten the folder's mode nor create or remove the token
        // file.
        EXPECT_EQ(ModeOf(folder), c.FolderMode) << c.Name;
        EXPECT_EQ(access((folder + "/token").c_str(), F_OK) == 0, c.FileMode != 0) << c.Name;
    }
    // A link where the folder goes is not followed: the token would land where it points.
    support::TempBbs base;
    support::TempBbs target;
    ASSERT_EQ(symlink(target.Dir().c_str(), base.PathOf("trevolan-watch").c_str()), 0);
    tools::SysopToken token;
    std::string error;
    EXPECT_FALSE(tools::KeepToken(base.Dir(), token, error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
    // Nothing may have been written through the link into the folder it points to.
    EXPECT_EQ(access(target.PathOf("token").c_str(), F_OK), -1);
}

} // namespace
