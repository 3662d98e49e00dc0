/*
 * Builds the program's settings from two sources, the environment and the argument list, both
 * ending in the same per-option parsers. Environment values are applied first and arguments
 * second, so a later value overwrites an earlier one in the shared Settings. The parsers return an
 * error text, where an empty string means success, and the first non-empty one ends parsing and
 * goes back in the result's Error. Arguments that do not begin with "--" are passed through for
 * the door in their order. Unrecognised names are compared with a table of known ones to suggest a
 * near match.
 */
#include "platform/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Accepts a number only when the whole text is digits, with an optional minus sign, and the value
// lies within low and high, both included. Empty text, a leading space or plus sign, and a value
// too big for long all give nullopt.
std::optional<long> ParseDecimal(std::string_view text, long low, long high) {
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The ptr check rejects trailing characters: from_chars reads "80x" as 80 without an error but
    // stops at the x, short of end.
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// substr clamps its length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first: the subtraction is unsigned and would wrap round for a text
// shorter than the suffix, making substr throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// HOST:PORT with the port required; [v6]:PORT is accepted for addresses with colons.
bool SplitHostPort(std::string_view text, std::string& host, int& port) {
    // Searching from the right leaves the colons of an IPv6 address in the host: "[::1]:23" splits
    // into "[::1]" and "23".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto h = text.substr(0, colon);
    // The brackets are dropped, so "[::1]" is stored as "::1"; "[]" becomes empty and is refused
    // below.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    // Both halves are checked before either output is written, so host and port keep their old
    // values on failure.
    const auto p = ParseDecimal(text.substr(colon + 1), 1, 65535);
    if (h.empty() || !p) {
        return false;
    }
    host = std::string(h);
    port = static_cast<int>(*p);
    return true;
}

// Shown when no branch of ParseLink matches; a new link form needs a branch there, an entry here
// and a line in UsageText.
constexpr std::string_view LinkForms = "stdio, fd:N, telnet:N, listen:[ADDR:]PORT, serial:DEVICE, "
                                       "door32:PATH[+raw], tcp:HOST:PORT[+telnet] or none";

// Returns an empty string on success, else the complete error line. On failure link may already be
// partly filled, so a caller must not use it then.
std::string ParseLink(std::string_view text, LinkSetting& link) {
    // Starting from the defaults stops parts of an earlier value from surviving: after
    // "tcp:host:23+telnet" from the environment, "stdio" on the command line must not keep Telnet,
    // Address or Port.
    link = LinkSetting{};
    link.Text = std::string(text);
    const std::string bad = "bad --link value '" + std::string(text) + "'";
    if (text == "stdio") {
        link.Kind = LinkKind::Stdio;
    } else if (text == "none") {
        link.Kind = LinkKind::None;
    } else if (StartsWith(text, "fd:") || StartsWith(text, "telnet:")) {
        const bool telnet = StartsWith(text, "telnet:");
        // The 7 and 3 are the lengths of "telnet:" and "fd:". Descriptors from 0 to 1048576 pass;
        // whether the descriptor is open is not examined here.
        const auto n = ParseDecimal(text.substr(telnet ? 7 : 3), 0, 1 << 20);
        if (!n) {
            return bad + ": expected " + std::string(telnet ? "telnet" : "fd") +
                   ":N, N a descriptor number";
        }
        link.Kind = telnet ? LinkKind::Telnet : LinkKind::Fd;
        link.Descriptor = static_cast<int>(*n);
    } else if (StartsWith(text, "listen:")) {
        const auto rest = text.substr(7);
        link.Kind = LinkKind::Listen;
        if (rest.find(':') == std::string_view::npos) {
            const auto p = ParseDecimal(rest, 1, 65535);
            if (!p) {
                return bad + ": expected listen:[ADDR:]PORT, PORT 1-65535";
            }
            link.Address = "127.0.0.1";
            link.Port = static_cast<int>(*p);
        } else if (!SplitHostPort(rest, link.Address, link.Port)) {
            return bad + ": expected listen:[ADDR:]PORT, PORT 1-65535";
        }
    } else if (StartsWith(text, "serial:")) {
        link.Kind = LinkKind::Serial;
        link.Path = std::string(text.substr(7));
        if (link.Path.empty()) {
            return bad + ": expected serial:DEVICE, such as serial:/dev/ttyS0";
        }
    } else if (StartsWith(text, "door32:")) {
        link.Kind = LinkKind::Door32;
        auto rest = text.substr(7);
        // The suffix comes off before the emptiness test, so "door32:+raw" is refused for having
        // no path.
        if (EndsWith(rest, "+raw")) {
            link.Raw = true;
            rest.remove_suffix(4);
        }
        link.Path = std::string(rest);
        if (link.Path.empty()) {
            return bad + ": expected door32:PATH[+raw], PATH the drop file DOOR32.SYS";
        }
    } else if (StartsWith(text, "tcp:")) {
        link.Kind = LinkKind::Tcp;
        auto rest = text.substr(4);
        // This has to precede the split: "23+telnet" would fail as a port, since ParseDecimal
        // wants nothing after the digits.
        if (EndsWith(rest, "+telnet")) {
            link.Telnet = true;
            rest.remove_suffix(7);
        }
        if (!SplitHostPort(rest, link.Address, link.Port)) {
            return bad + ": expected tcp:HOST:PORT[+telnet], PORT 1-65535";
        }
    } else {
        return bad + ": expected one of " + std::string(LinkForms);
    }
    return {};
}

// Follows ParseLink's convention: reset to the defaults, then an empty string for success. A bare
// "tty:" has no path, fails the size test and ends in the error branch.
std::string ParseLocal(std::string_view text, LocalSetting& local) {
    local = LocalSetting{};
    if (text == "auto") {
        local.Kind = LocalKind::Auto;
    } else if (text == "tty") {
        local.Kind = LocalKind::Tty;
    } else if (text == "none") {
        local.Kind = LocalKind::None;
    } else if (StartsWith(text, "tty:") && text.size() > 4) {
        local.Kind = LocalKind::TtyPath;
        local.Path = std::string(text.substr(4));
    } else {
        return "bad --local value '" + std::string(text) +
               "': expected auto, tty, tty:PATH or none";
    }
    return {};
}

// Adds one L:DIR mapping while keeping at most one entry for a letter. The minimum of three
// characters guarantees a directory of at least one character and makes reading text[1] valid.
std::string ParseDrive(std::string_view text, std::vector<DriveMapping>& drives) {
    if (text.size() < 3 || text[1] != ':' ||
        !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return "bad drive mapping '" + std::string(text) + "': expected L:DIR";
    }
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case ('c' 0x63 becomes 'C'
    // 0x43) and leaves upper case alone. This is sound only because the test above let nothing but
    // letters through.
    const char letter = static_cast<char>(text[0] & ~0x20);
    // The later mapping replaces the earlier: "C:/a" followed by "c:/b" leaves just C with "/b".
    // This is also how --drive overrides the same letter from TREVOLAN_DRIVES.
    std::erase_if(drives, [letter](const DriveMapping& d) { return d.Letter == letter; });
    drives.push_back({letter, std::string(text.substr(2))});
    return {};
}

// The settings written NAME=VALUE.
bool TakesValue(std::string_view name) {
    static constexpr std::string_view Names[] = {"link",       "local",        "screen-dump",
                                                 "delay-unit", "drive",        "idle-limit",
                                                 "log",        "sysop-socket", "monitor"};
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names);
}

// Every name the program knows after "--".
constexpr std::string_view OptionNames[] = {
    "link",         "local",   "screen-dump", "delay-unit", "drive",    "idle-limit", "log",
    "sysop-socket", "monitor", "dropfile",    "charset",    "diagnose", "help",       "version"};

// Edits between two names: a letter put in, left out or changed, or two neighbours swapped, so
// that "lnik" is one edit from "link".
std::size_t Edits(std::string_view a, std::string_view b) {
    // Three rows of the edit-distance table are enough: row is being filled for the first i
    // letters of a, last belongs to i - 1 and before to i - 2, which only the swap case needs.
    // Column 0 stands for an empty prefix of b, hence the extra element.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        // Turning an empty text into the first j letters of b takes j insertions.
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // The cheapest of leaving out a letter of a, putting in a letter of b, and changing
            // one letter, which costs nothing when the two are equal.
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, change});
            // Two crossed neighbours cost one edit on top of the table two rows and two columns
            // back. For "lnik" against "link" at i = 3, j = 3 that is before[1] + 1 = 0 + 1, and
            // the matching k keeps the total at 1. The i and j tests keep the indexes from going
            // below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows without copying. The oldest ends up in row, where its stale contents do
        // no harm because the next pass overwrites every column.
        before.swap(last);
        last.swap(row);
    }
    // After the final rotation the finished row is in last; for an empty a it is still the
    // starting row, giving b.size().
    return last[b.size()];
}

// "unknown option --lnik (did you mean --link?)": the nearest known name, when one is close.
std::string UnknownOption(std::string_view name) {
    std::string_view nearest;
    std::size_t fewest = 0;
    for (const std::string_view known : OptionNames) {
        const std::size_t edits = Edits(name, known);
        // The allowance grows with the known name: one edit for "link" (4 / 3 = 1), four for
        // "sysop-socket" (12 / 3 = 4). The strict comparison means that on a tie the name earlier
        // in OptionNames is suggested.
        if (edits <= std::max<std::size_t>(1, known.size() / 3) &&
            (nearest.empty() || edits < fewest)) {
            nearest = known;
            fewest = edits;
        }
    }
    if (!nearest.empty() && fewest == 0) {
        return "option --" + std::string(name) + " takes no value";
    }
    std::string text = "unknown option --" + std::string(name);
    if (!nearest.empty()) {
        text += " (did you mean --" + std::string(nearest) + "?)";
    }
    return text + "; trevolan --help lists them";
}

// Writes into the Settings it refers to, which must outlive it. Environment and command line share
// it, so a value meets the same checks and messages whichever way it came.
struct Applier {
    Settings& s;
    // Takes the name without its dashes and returns an empty string when the value was stored,
    // else the error line.
    std::string Apply(std::string_view name, std::string_view value) {
        if (name == "link") {
            // Records that a link was chosen even when the value equals the default, so
            // "--link=stdio" can be told from no setting at all.
            s.LinkGiven = true;
            return ParseLink(value, s.Link);
        }
        if (name == "charset") {
            if (value != "cp437" && value != "utf8") {
                return "bad --charset value '" + std::string(value) + "': expected cp437 or utf8";
            }
            s.CallerCharset = value == "utf8" ? Charset::Utf8 : Charset::Cp437;
            s.CharsetGiven = true;
            return {};
        }
        if (name == "dropfile") {
            if (value.empty()) {
                return "bad --dropfile value: expected a path";
            }
            s.DropFile = std::string(value);
            return {};
        }
        if (name == "local") {
            return ParseLocal(value, s.Local);
        }
        if (name == "screen-dump") {
            if (value.empty()) {
                return "bad --screen-dump value: expected a file";
            }
            s.ScreenDump = std::string(value);
            return {};
        }
        if (name == "delay-unit") {
            // Zero is a valid value and means no waiting, so an absent result, not a zero, has to
            // signal the error.
            const auto n = ParseDecimal(value, 0, 10000);
            if (!n) {
                return "bad --delay-unit value '" + std::string(value) +
                       "': expected milliseconds 0-10000";
            }
            s.DelayUnit = std::chrono::milliseconds(*n);
            return {};
        }
        if (name == "drive") {
            return ParseDrive(value, s.Drives);
        }
        if (name == "idle-limit") {
            // The upper bound is one day, 24 * 60 minutes; 0 turns the limit off.
            const auto n = ParseDecimal(value, 0, 1440);
            if (!n) {
                return "bad --idle-limit value '" + std::string(value) +
                       "': expected minutes 0-1440";
            }
            s.IdleLimitMinutes = static_cast<int>(*n);
            return {};
        }
        // The three paths share one rule, and the nested choice yields the chosen member itself,
        // so a single assignment stores to the right one.
        if (name == "log" || name == "sysop-socket" || name == "monitor") {
            if (value.empty()) {
                return "bad --" + std::string(name) + " value: expected a path";
            }
            (name == "log"       ? s.LogFile
             : name == "monitor" ? s.Monitor
                                 : s.SysopSocket) = std::string(value);
            return {};
        }
        // A flag written with a value arrives here too: "--help=1" finds "help" at zero edits and
        // is told that it takes no value.
        return UnknownOption(name);
    }
};

} // namespace

// The order of the three passes is what makes the command line win: environment table,
// TREVOLAN_DRIVES, then arguments. On an error the returned Options hold whatever was applied
// before it, so Error has to be looked at first.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args, const EnvironmentBlock& env) {
    ParsedCommandLine result;
    Applier apply{result.Options};

    struct EnvSetting {
        const char* Variable;
        const char* Option;
    };
    // Pairs a variable with the option name Applier knows. Drives are handled separately below
    // because their variable holds a list, and monitor can be set from the command line only.
    static constexpr EnvSetting FromEnvironment[] = {
        {"TREVOLAN_LINK", "link"},
        {"TREVOLAN_LOCAL", "local"},
        {"TREVOLAN_SCREEN_DUMP", "screen-dump"},
        {"TREVOLAN_DELAY_UNIT", "delay-unit"},
        {"TREVOLAN_IDLE_LIMIT", "idle-limit"},
        {"TREVOLAN_LOG", "log"},
        {"TREVOLAN_SYSOP_SOCKET", "sysop-socket"},
        {"TREVOLAN_CHARSET", "charset"},
        {"TREVOLAN_DROPFILE", "dropfile"},
    };
    for (const auto& e : FromEnvironment) {
        // A variable that is set but empty counts as unset, whereas an empty value on the command
        // line, such as "--log=", is an error.
        if (auto value = FindVariable(env, e.Variable); value && !value->empty()) {
            // A bad environment value stops the run even if an argument would have replaced it,
            // because the arguments have not been read yet.
            if (auto error = apply.Apply(e.Option, *value); !error.empty()) {
                result.Error = error + " (from " + e.Variable + ")";
                return result;
            }
        }
    }
    if (auto drives = FindVariable(env, "TREVOLAN_DRIVES"); drives && !drives->empty()) {
        std::string_view rest = *drives;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            // With no comma left, the count is npos and the item is all of the rest. A directory
            // containing a comma therefore needs --drive, which does not split its value.
            const auto item = rest.substr(0, comma);
            if (auto error = ParseDrive(item, result.Options.Drives); !error.empty()) {
                result.Error = error + " (from TREVOLAN_DRIVES)";
                return result;
            }
            // A trailing comma leaves an empty rest and ends the loop quietly; an empty item
            // between two commas reaches ParseDrive and is refused.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }

    for (const auto& arg : args) {
        const std::string_view a = arg;
        // Single-dash and slash options such as -A and /A belong to the door and pass through
        // untouched, wherever they stand among the settings.
        if (!StartsWith(a, "--")) {
            result.DoorArguments.push_back(arg);
            continue;
        }
        // The flag is only noted and the loop goes on, so a bad setting after --help still
        // produces an error.
        if (a == "--help") {
            result.Options.Help = true;
            continue;
        }
        if (a == "--version") {
            result.Options.Version = true;
            continue;
        }
        if (a == "--diagnose") {
            result.Options.Diagnose = true;
            continue;
        }
        // The first equals sign divides name from value, so a value may contain more of them:
        // "--log=a=b" logs to "a=b".
        const auto eq = a.find('=');
        if (eq == std::string_view::npos) {
            result.Error = TakesValue(a.substr(2))
                               ? "option " + arg + " needs a value (" + arg + "=...)"
                               : UnknownOption(a.substr(2));
            return result;
        }
        // The name starts after the two dashes: in "--link=stdio" eq is 6, so substr(2, 4) is
        // "link" and the value starts at 7.
        if (auto error = apply.Apply(a.substr(2, eq - 2), a.substr(eq + 1)); !error.empty()) {
            result.Error = error;
            return result;
        }
    }
    return result;
}

// The defaults quoted here (15, 10, stdio, auto, cp437) are plain text, not taken from Settings,
// so a changed default or range must be edited in both places.
std::string UsageText() {
    return "usage: trevolan [OPTIONS] [/A | -A] [/B | -B]\n"
           "  /A                     show only the adverts of other boards\n"
           "  /B                     show only the infos and bulletins\n"
           "  --link=LINK            the caller's link: stdio, fd:N, telnet:N,\n"
           "                         listen:[ADDR:]PORT, serial:DEVICE, door32:PATH[+raw],\n"
           "                         tcp:HOST:PORT[+telnet], none (default stdio)\n"
           "  --local=MODE           the sysop's screen: auto, tty, tty:PATH, none\n"
           "                         (default auto)\n"
           "  --screen-dump=FILE     write the local screen to FILE at the end of the run\n"
           "  --delay-unit=MS        length of one delay unit (default 15, 0 = no waiting)\n"
           "  --drive=L:DIR          map DOS drive L: to DIR (repeatable)\n"
           "  --idle-limit=MIN       end the run when the caller sends nothing for MIN\n"
           "                         minutes (default 10, 0 = off)\n"
           "  --log=FILE             append the run's events to FILE\n"
           "  --sysop-socket=PATH    listen there for a sysop monitor\n"
           "  --monitor=PATH         attach this terminal to a running door's sysop socket\n"
           "                         (Ctrl-] detaches)\n"
           "  --dropfile=PATH        the host's drop file, or the directory it is written to\n"
           "                         (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT), read\n"
           "                         when there is no EXITINFO.BBS\n"
           "  --charset=SET          the caller's characters: cp437 (default) or utf8\n"
           "  --diagnose             print what the door would use and any problem seen\n"
           "  --help, --version\n"
           "Each setting also reads TREVOLAN_LINK, TREVOLAN_LOCAL, ... from the environment;\n"
           "the command line wins. TREVOLAN_DRIVES takes C:/srv/bbs,D:/mnt/d.\n"
           "\n"
           "RA names the host's home directory: CONFIG.RA is read there, MODEM.RA there or\n"
           "else in the working directory. EXITINFO.BBS (else the host's drop file) is read\n"
           "in the working directory, TREVLN!.CTL there or else in RA, then the screens it\n"
           "names. USERS.BBS, in CONFIG.RA's user-file directory, is rewritten only on a\n"
           "lockout; EXITINFO.BBS when the caller leaves to a host menu.\n"
           "man trevolan tells the rest; trevolan --diagnose checks a setup.\n";
}

} // namespace platform
