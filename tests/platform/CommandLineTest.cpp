/*
 * Checks how a command line and an environment become the door's options, and which arguments are
 * left for the door. Each test passes both in through one helper and reads back the parsed result,
 * where an empty error means success. The cases cover the forms a link can take, values that must
 * be refused, the wording of errors, the defaults, and the command line taking precedence over the
 * environment. The tests share no state, so they can run in any order.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

// Environment entries are written NAME=value. Without a second argument the block is empty, so
// only the arguments and the built-in defaults shape the result.
ParsedCommandLine Parse(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return ParseCommandLine(args, EnvironmentBlock{std::move(env)});
}

TEST(CommandLine, DoorArgumentsKeepTheirOrderWithoutTheSettings) {
    const auto p = Parse({"/B", "--drive=C:/srv/bbs", "-a", "--delay-unit=0", "x"});
    ASSERT_EQ(p.Error, "");
    // Only the arguments that begin with two dashes are taken out here; /B and -a pass through
    // like the plain x.
    EXPECT_EQ(p.DoorArguments, (std::vector<std::string>{"/B", "-a", "x"}));
    // The size is asserted, not just expected, because the lines below index the first element.
    ASSERT_EQ(p.Options.Drives.size(), 1U);
    EXPECT_EQ(p.Options.Drives[0].Letter, 'C');
    EXPECT_EQ(p.Options.Drives[0].Directory, "/srv/bbs");
    EXPECT_EQ(p.Options.DelayUnit.count(), 0);
}

TEST(CommandLine, LinkForms) {
    struct Case {
        std::string Text;
        LinkKind Kind;
        // For forms without a descriptor the expected value is -1, since 0 is a real descriptor,
        // as in telnet:0; a port that was not given is 0.
        int Descriptor, Port;
        std::string Address, Path;
        bool Raw, Telnet;
    };
    const Case cases[] = {
        {"stdio", LinkKind::Stdio, -1, 0, "", "", false, false},
        {"none", LinkKind::None, -1, 0, "", "", false, false},
        {"fd:5", LinkKind::Fd, 5, 0, "", "", false, false},
        {"telnet:0", LinkKind::Telnet, 0, 0, "", "", false, false},
        {"listen:2323", LinkKind::Listen, -1, 2323, "127.0.0.1", "", false, false},
        {"listen:0.0.0.0:23", LinkKind::Listen, -1, 23, "0.0.0.0", "", false, false},
        {"listen:[::1]:23", LinkKind::Listen, -1, 23, "::1", "", false, false},
        {"serial:/dev/ttyS0", LinkKind::Serial, -1, 0, "", "/dev/ttyS0", false, false},
        {"door32:/tmp/DOOR32.SYS", LinkKind::Door32, -1, 0, "", "/tmp/DOOR32.SYS", false, false},
        {"door32:/tmp/DOOR32.SYS+raw", LinkKind::Door32, -1, 0, "", "/tmp/DOOR32.SYS", true, false},
        {"tcp:bridge.local:5000", LinkKind::Tcp, -1, 5000, "bridge.local", "", false, false},
        {"tcp:127.0.0.1:5000+telnet", LinkKind::Tcp, -1, 5000, "127.0.0.1", "", false, true},
    };
    for (const auto& c : cases) {
        const auto p = Parse({"--link=" + c.Text});
        // A form that fails to parse ends the whole test here, while a wrong field below is
        // reported and the loop goes on.
        ASSERT_EQ(p.Error, "") << c.Text;
        const LinkSetting& l = p.Options.Link;
        EXPECT_EQ(l.Kind, c.Kind) << c.Text;
        EXPECT_EQ(l.Descriptor, c.Descriptor) << c.Text;
        EXPECT_EQ(l.Port, c.Port) << c.Text;
        EXPECT_EQ(l.Address, c.Address) << c.Text;
        EXPECT_EQ(l.Path, c.Path) << c.Text;
        EXPECT_EQ(l.Raw, c.Raw) << c.Text;
        EXPECT_EQ(l.Telnet, c.Telnet) << c.Text;
    }
}

TEST(CommandLine, BadSettingsGiveOneLine) {
    // Besides missing values, the list holds numbers that are only partly right: 1e3 must be
    // refused as a whole and not read as 1, and ports 0 and 99999 lie outside 1 to 65535.
    const std::vector<std::string> bad = {
        "--link=fd:",       "--link=fd:x",      "--link=listen:0", "--link=listen:99999",
        "--link=tcp:host",  "--link=tcp::5",    "--link=serial:",  "--link=door32:",
        "--link=pigeon",    "--local=window",   "--local=tty:",    "--delay-unit=-1",
        "--delay-unit=abc", "--idle-limit=1e3", "--drive=CC:/x",   "--drive=1:/x",
        "--drive=C:",       "--log=",           "--screen-dump=",  "--frobnicate=1",
        "--link",           "--sysop-socket=",
    };
    for (const auto& arg : bad) {
        const auto p = Parse({arg});
        EXPECT_NE(p.Error, "") << arg;
        EXPECT_EQ(p.Error.find('\n'), std::string::npos) << arg;
    }
}

TEST(CommandLine, AnUnknownOptionIsNamedAsUnknownWithOrWithoutAValue) {
    // The name has to be looked up before the missing value is complained about, or --bogus would
    // be told that it needs one.
    EXPECT_EQ(Parse({"--bogus"}).Error, "unknown option --bogus");
    EXPECT_EQ(Parse({"--bogus=1"}).Error, "unknown option --bogus");
    EXPECT_EQ(Parse({"--log"}).Error, "option --log needs a value (--log=...)");
}

TEST(CommandLine, EnvironmentGivesDefaultsAndTheCommandLineWins) {
    const auto p = Parse({"--link=none", "--drive=d:/override"},
                         {"TREVOLAN_LINK=stdio", "TREVOLAN_LOCAL=none", "TREVOLAN_IDLE_LIMIT=3",
                          "TREVOLAN_DRIVES=C:/srv/bbs,D:/mnt/d", "TREVOLAN_SCREEN_DUMP=/tmp/s"});
    ASSERT_EQ(p.Error, "");
    EXPECT_EQ(p.Options.Link.Kind, LinkKind::None);
    EXPECT_EQ(p.Options.Local.Kind, LocalKind::None);
    EXPECT_EQ(p.Options.IdleLimitMinutes, 3);
    EXPECT_EQ(p.Options.ScreenDump, "/tmp/s");
    // Three drives here would mean the override had been appended; d: on the command line replaces
    // the D: entry from the environment, whatever the case of the letter, and C: stays.
    ASSERT_EQ(p.Options.Drives.size(), 2U);
    EXPECT_EQ(p.Options.Drives[0].Directory, "/srv/bbs");
    EXPECT_EQ(p.Options.Drives[1].Letter, 'D');
    EXPECT_EQ(p.Options.Drives[1].Directory, "/override");
    // A bad value from the environment is an error too, and the message names the variable, so the
    // user does not search the command line for it.
    EXPECT_NE(Parse({}, {"TREVOLAN_LINK=bogus"}).Error.find("TREVOLAN_LINK"), std::string::npos);
}

TEST(CommandLine, DefaultsWhenNothingIsSet) {
    const auto p = Parse({});
    EXPECT_EQ(p.Options.Link.Kind, LinkKind::Stdio);
    EXPECT_EQ(p.Options.Local.Kind, LocalKind::Auto);
    EXPECT_EQ(p.Options.DelayUnit.count(), 15);
    EXPECT_EQ(p.Options.IdleLimitMinutes, 10);
    EXPECT_FALSE(p.Options.Help);
    EXPECT_TRUE(Parse({"--help"}).Options.Help);
    EXPECT_TRUE(Parse({"--version"}).Options.Version);
}

} // namespace
