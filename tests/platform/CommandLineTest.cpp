/*
 * Checks how arguments and environment variables become one set of options. Apart from the usage
 * text, the cases go through Parse, which hands ParseCommandLine an argument list and an
 * environment block. What was understood comes back in Options, what belongs to the door in
 * DoorArguments, and a refusal as text in Error, which is empty on success. Several tests compare
 * that text word for word, so rewording a message means changing it here too. The tests share no
 * state and can run in any order.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

// The list starts with the first real argument, not the program's name. The environment holds
// NAME=value strings and is empty unless a test gives some, so a case shows the variables it
// counts on.
ParsedCommandLine Parse(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return ParseCommandLine(args, EnvironmentBlock{std::move(env)});
}

// Only the double-dash settings are taken out: /B, -a and x go on to the door in the order given.
// The drive value splits at its first colon into the letter C and the directory /srv/bbs. A delay
// unit of 0 is accepted, and since the default is 15, finding 0 shows that the setting was read.
TEST(CommandLine, DoorArgumentsKeepTheirOrderWithoutTheSettings) {
    const auto p = Parse({"/B", "--drive=C:/srv/bbs", "-a", "--delay-unit=0", "x"});
    ASSERT_EQ(p.Error, "");
    EXPECT_EQ(p.DoorArguments, (std::vector<std::string>{"/B", "-a", "x"}));
    ASSERT_EQ(p.Options.Drives.size(), 1U);
    EXPECT_EQ(p.Options.Drives[0].Letter, 'C');
    EXPECT_EQ(p.Options.Drives[0].Directory, "/srv/bbs");
    EXPECT_EQ(p.Options.DelayUnit.count(), 0);
}

TEST(CommandLine, LinkForms) {
    struct Case {
        std::string Text;
        LinkKind Kind;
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
    // All seven fields are compared for each form, so a value that lands in the wrong field shows
    // as well. A form that is refused ends the test at once, since its fields would mean nothing.
    for (const auto& c : cases) {
        const auto p = Parse({"--link=" + c.Text});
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
    // Each entry fails alone: ports 0 and 99999 lie outside 1-65535, tcp::5 has no host, 1e3 is
    // not a plain whole number, a drive needs exactly one letter and a directory, and --link has
    // no value at all.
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
        // Both checks are needed, because an empty error would pass the search for a line break.
        EXPECT_NE(p.Error, "") << arg;
        EXPECT_EQ(p.Error.find('\n'), std::string::npos) << arg;
    }
}

TEST(CommandLine, AnUnknownOptionIsNamedWithTheNearestKnownOne) {
    // The message names the option without its value, so --bogus and --bogus=1 read alike. A
    // suggestion appears only when a known name is close: --lnik leads to --link, --bogus to
    // nothing. The last two rows are known options used wrongly, one with a value it does not take
    // and one without the value it needs.
    const struct {
        std::string Arg, Error;
    } cases[] = {
        {"--bogus", "unknown option --bogus; trevolan --help lists them"},
        {"--bogus=1", "unknown option --bogus; trevolan --help lists them"},
        {"--lnik=stdio",
         "unknown option --lnik (did you mean --link?); trevolan --help lists them"},
        {"--diagnos", "unknown option --diagnos (did you mean --diagnose?); trevolan --help lists "
                      "them"},
        {"--screendump=x", "unknown option --screendump (did you mean --screen-dump?); trevolan "
                           "--help lists them"},
        {"--sysopsocket=/s", "unknown option --sysopsocket (did you mean --sysop-socket?); "
                             "trevolan --help lists them"},
        {"--help=1", "option --help takes no value"},
        {"--log", "option --log needs a value (--log=...)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse({c.Arg}).Error, c.Error) << c.Arg;
    }
}

// A bad value names the form it should have; a kind the door does not know lists them all.
TEST(CommandLine, ABadLinkValueNamesTheFormsItTakes) {
    // Once the kind is known, only that kind's form is shown. In door32:+raw the suffix stands
    // alone, which counts as a missing path.
    const struct {
        std::string Value, Expected;
    } cases[] = {
        {"pigeon", "expected one of stdio, fd:N, telnet:N, listen:[ADDR:]PORT, serial:DEVICE, "
                   "door32:PATH[+raw], tcp:HOST:PORT[+telnet] or none"},
        {"fd:x", "expected fd:N, N a descriptor number"},
        {"telnet:", "expected telnet:N, N a descriptor number"},
        {"listen:99999", "expected listen:[ADDR:]PORT, PORT 1-65535"},
        {"tcp:host", "expected tcp:HOST:PORT[+telnet], PORT 1-65535"},
        {"serial:", "expected serial:DEVICE, such as serial:/dev/ttyS0"},
        {"door32:+raw", "expected door32:PATH[+raw], PATH the drop file DOOR32.SYS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse({"--link=" + c.Value}).Error,
                  "bad --link value '" + c.Value + "': " + c.Expected);
    }
}

TEST(CommandLine, UsageNamesTheHostFilesAndTheManualPage) {
    const std::string usage = UsageText();
    for (const char* word :
         {"--link=LINK", "RA names the host's home directory", "CONFIG.RA", "MODEM.RA",
          "EXITINFO.BBS", "TREVLN!.CTL", "USERS.BBS", "man trevolan"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    // Measures from one line break to the next. The break itself is not counted, so a line may be
    // exactly 80 bytes long.
    std::size_t start = 0;
    for (std::size_t end = usage.find('\n'); end != std::string::npos;
         start = end + 1, end = usage.find('\n', start)) {
        EXPECT_LE(end - start, 80U) << usage.substr(start, end - start);
    }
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
    // Drives are merged letter by letter: --drive=d:/override replaces only the D: entry from
    // TREVOLAN_DRIVES, C: stays, and the small d is stored as a capital.
    ASSERT_EQ(p.Options.Drives.size(), 2U);
    EXPECT_EQ(p.Options.Drives[0].Directory, "/srv/bbs");
    EXPECT_EQ(p.Options.Drives[1].Letter, 'D');
    EXPECT_EQ(p.Options.Drives[1].Directory, "/override");
    // A bad value from the environment has to name its variable, since the user typed no such
    // option.
    EXPECT_NE(Parse({}, {"TREVOLAN_LINK=bogus"}).Error.find("TREVOLAN_LINK"), std::string::npos);
}

// These are the values a door runs with when the host sets nothing; changing a default means
// changing it here.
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

TEST(CommandLine, HostSettings) {
    const auto none = Parse({});
    // The default link is stdio too, so LinkGiven is what tells a link that was asked for from one
    // that was assumed. A link from the environment counts as given.
    EXPECT_FALSE(none.Options.LinkGiven);
    EXPECT_EQ(none.Options.CallerCharset, Charset::Cp437);
    EXPECT_EQ(none.Options.DropFile, "");
    EXPECT_FALSE(none.Options.Diagnose);

    const auto env =
        Parse({}, {"TREVOLAN_CHARSET=utf8", "TREVOLAN_DROPFILE=/srv/node1", "TREVOLAN_LINK=fd:3"});
    ASSERT_EQ(env.Error, "");
    EXPECT_EQ(env.Options.CallerCharset, Charset::Utf8);
    EXPECT_EQ(env.Options.DropFile, "/srv/node1");
    EXPECT_TRUE(env.Options.LinkGiven);

    // The command line asks for cp437, which is also the default, against utf8 in the environment,
    // so the result shows that the environment was overruled.
    const auto cmd = Parse({"--charset=cp437", "--dropfile=door.sys", "--diagnose", "/A"},
                           {"TREVOLAN_CHARSET=utf8", "TREVOLAN_DROPFILE=/srv/node1"});
    ASSERT_EQ(cmd.Error, "");
    EXPECT_EQ(cmd.Options.CallerCharset, Charset::Cp437);
    EXPECT_EQ(cmd.Options.DropFile, "door.sys");
    EXPECT_TRUE(cmd.Options.Diagnose);
    EXPECT_EQ(cmd.DoorArguments, std::vector<std::string>{"/A"});

    // Only the exact spellings cp437 and utf8 count, so UTF-8 is refused. The same message gains
    // the variable's name when the value came from the environment, and an empty value is left out
    // instead of being quoted.
    EXPECT_EQ(Parse({"--charset=latin1"}).Error,
              "bad --charset value 'latin1': expected cp437 or utf8");
    EXPECT_EQ(Parse({}, {"TREVOLAN_CHARSET=UTF-8"}).Error,
              "bad --charset value 'UTF-8': expected cp437 or utf8 (from TREVOLAN_CHARSET)");
    EXPECT_EQ(Parse({"--dropfile="}).Error, "bad --dropfile value: expected a path");
}

} // namespace
