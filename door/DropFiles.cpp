/*
 * Finds the drop file a host leaves for the door, settles which of five formats it has, parses it
 * and copies the caller's details into the session and the host options. TakeDropFile drives this:
 * ReadDropFiles tries the file named by BBSDEV_DRP, falls back to FindDropFile's search, and
 * TakeDetails stores the result. DropFileLink goes through the same reading on its own to derive a
 * link setting and leaves the session alone. A file that is found but cannot be read still yields
 * details, with an entry in Problems, so the log can tell it from no file at all.
 */
#include "door/DropFiles.h"

#include "door/Session.h"
#include "door/dropfiles/Formats.h"
#include "door/dropfiles/LineReader.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

namespace door {

namespace {

using base::Get;
using base::Set;
using namespace dropfiles;

// A drop file is a few hundred bytes; a huge one is read only this far.
constexpr std::size_t ReadLimit = 32768;
// The speed taken for a caller whose host says "local" although the link carries a caller.
constexpr std::uint16_t NominalSpeed = 38400;

// Cuts after the last slash of either kind, so "C:\BBS/DOOR.SYS" gives "DOOR.SYS"; a path that
// ends in a slash gives an empty name.
std::string BaseName(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A file named otherwise is taken by its first lines.
DropFileKind GuessKind(std::span<const std::uint8_t> bytes) {
    // The reader needs a details object to count lines in; this one is thrown away, and
    // ParseDropFile starts again with a fresh one.
    DropFileDetails scratch;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    LineReader in(scratch, text);
    const auto first = Upper(in.Line(1).value_or(""));
    if (first.starts_with("1.") && scratch.Lines >= BbsDevLines) {
        return DropFileKind::BbsDev;
    }
    if (first.substr(0, 3) == "COM") {
        return DropFileKind::DoorSys;
    }
    // DORINFO names its port on the fourth line, DOOR.SYS on the first.
    if (Upper(in.Line(4).value_or("")).substr(0, 3) == "COM") {
        return DropFileKind::DorInfo;
    }
    // A CHAIN.TXT can also open with a lone digit, its user number, so the line count decides: "2"
    // atop 11 lines is taken for DOOR32.SYS, atop 30 lines it falls through to CHAIN.TXT.
    if (first.size() == 1 && first[0] >= '0' && first[0] <= '2' && scratch.Lines <= 15) {
        return DropFileKind::Door32;
    }
    return DropFileKind::ChainTxt;
}

// Tries the patterns in order of preference and stops at the first with a usable match, so
// DOOR32.SYS wins over a DOOR.SYS beside it. The directory is simply put in front of the pattern:
// it must be empty or end in a separator.
std::optional<std::string> FindIn(platform::FileView& files, const std::string& dir) {
    static constexpr std::array<std::string_view, 6> Patterns{
        "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "DORINFO?.DEF", "DORINFO.*", "CHAIN.TXT",
    };
    for (const auto pattern : Patterns) {
        auto entries = files.Search(dir + std::string(pattern), 0);
        // The wildcards match too much: DORINFO.* also finds DORINFO.BAK, which DropFileKindOf
        // does not accept.
        std::erase_if(entries, [](const platform::DirEntry& e) {
            return (e.Attributes & platform::Attr::Directory) != 0 || !DropFileKindOf(e.Name);
        });
        if (entries.empty()) {
            continue;
        }
        // Sorting makes the choice independent of directory order. It compares text, so DORINFO.10
        // comes before DORINFO.2.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return Upper(a.Name) < Upper(b.Name); });
        return dir + entries.front().Name;
    }
    return std::nullopt;
}

} // namespace

std::string_view DropFileKindName(DropFileKind kind) {
    switch (kind) {
    case DropFileKind::Door32: return "DOOR32.SYS";
    case DropFileKind::DoorSys: return "DOOR.SYS";
    case DropFileKind::DorInfo: return "DORINFO";
    case DropFileKind::ChainTxt: return "CHAIN.TXT";
    case DropFileKind::BbsDev: return "BBSDEV.DRP";
    }
    return "?";
}

// Goes by the name alone, in any case and with any directory removed. No value means the name says
// nothing, and ReadAt then looks at the contents.
std::optional<DropFileKind> DropFileKindOf(std::string_view fileName) {
    const std::string name = Upper(BaseName(fileName));
    if (name == "DOOR32.SYS") {
        return DropFileKind::Door32;
    }
    if (name == "DOOR.SYS") {
        return DropFileKind::DoorSys;
    }
    if (name == "CHAIN.TXT") {
        return DropFileKind::ChainTxt;
    }
    if (name == "BBSDEV.DRP") {
        return DropFileKind::BbsDev;
    }
    // The name is already upper case, so lower-case letters need no test.
    const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    // DORINFOn.DEF for node n (1-9, then letters), or DORINFO.n.
    if (name.size() == 12 && name.substr(0, 7) == "DORINFO" && alnum(name[7]) &&
        name.substr(8) == ".DEF") {
        return DropFileKind::DorInfo;
    }
    // One to three digits may follow the dot: "DORINFO.12" is 10 characters long. The lower bound
    // matters because all_of is true for an empty range and would accept a bare "DORINFO.".
    if (name.size() > 8 && name.size() <= 11 && name.substr(0, 8) == "DORINFO." &&
        std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return DropFileKind::DorInfo;
    }
    return std::nullopt;
}

DropFileDetails ParseDropFile(DropFileKind kind, std::span<const std::uint8_t> text) {
    if (kind == DropFileKind::BbsDev) {
        return ParseBbsDevDrp(text);
    }
    DropFileDetails details;
    details.Kind = kind;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    LineReader in(details, view);
    // Has to come before the lines are read. What is kept ends up in Shown, which LogDropFile
    // prints.
    in.KeepShown(kind == DropFileKind::DoorSys ? 14 : 0);
    switch (kind) {
    case DropFileKind::Door32: ReadDoor32Sys(in, details); break;
    case DropFileKind::DoorSys: ReadDoorSys(in, details); break;
    case DropFileKind::DorInfo: ReadDorInfo(in, details); break;
    case DropFileKind::ChainTxt: ReadChainTxt(in, details); break;
    case DropFileKind::BbsDev: break;
    }
    return details;
}

// The setting may be empty (search the current directory), a directory to search, or a file. No
// value means that nothing was found.
std::optional<std::string> FindDropFile(platform::FileView& files, std::string_view setting) {
    if (setting.empty()) {
        return FindIn(files, "");
    }
    const auto entries = files.Search(setting, platform::Attr::AnyEntry);
    if (entries.empty()) {
        return std::nullopt;
    }
    // A file named outright is taken whatever it is called; ReadAt works out its format later.
    if ((entries.front().Attributes & platform::Attr::Directory) == 0) {
        return std::string(setting);
    }
    std::string dir(setting);
    // FindIn adds no separator itself, so "/bbs/node1" must become "/bbs/node1/". The setting is
    // not empty here, which back() relies on.
    if (dir.back() != '/' && dir.back() != '\\') {
        dir.push_back('/');
    }
    return FindIn(files, dir);
}

namespace {

// The format comes from the caller if given, then from the file's name, and from its first lines
// only when both say nothing. Failure is reported inside the details, not by the return value.
DropFileDetails ReadAt(platform::FileView& files, const std::string& path,
                       std::optional<DropFileKind> kind = std::nullopt) {
    const auto entries = files.Search(path, platform::Attr::AnyEntry);
    std::vector<std::uint8_t> bytes;
    // Starts out as a failure, so a path without an entry takes the same error branch as a failed
    // read.
    platform::FileResult result{platform::FileResult::Stage::Open,
                                platform::DosError::FileNotFound};
    if (!entries.empty()) {
        // The smaller size is taken in 64 bits before narrowing; a file of 100000 bytes gets a
        // buffer of 32768.
        bytes.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(entries.front().Size, ReadLimit)));
        result = files.ReadRecord(path, bytes);
    }
    if (!kind) {
        kind = DropFileKindOf(path);
    }
    DropFileDetails details;
    if (result.Ok()) {
        details = ParseDropFile(kind ? *kind : GuessKind(bytes), bytes);
    } else {
        // With nothing read there are no contents to guess from, so an unknown name is labelled
        // Door32.
        details.Kind = kind.value_or(DropFileKind::Door32);
        details.Problems.push_back(
            {0, "cannot be read (DOS error " + std::to_string(result.Error) + ")"});
    }
    details.Path = path;
    return details;
}

} // namespace

std::optional<DropFileDetails> ReadDropFile(platform::FileView& files, std::string_view setting) {
    const auto path = FindDropFile(files, setting);
    if (!path) {
        return std::nullopt;
    }
    return ReadAt(files, *path);
}

// An explicit drop file setting wins; without one, the path of a door32 link serves as the drop
// file too.
std::string DropFileSetting(const platform::Settings& options) {
    if (options.DropFile.empty() && options.Link.Kind == platform::LinkKind::Door32) {
        return options.Link.Path;
    }
    return options.DropFile;
}

// An explicit drop file setting switches the environment variable off. ReadDropFiles takes the
// empty result as "no such file named".
std::string BbsDevPath(const platform::Settings& options, const platform::EnvironmentBlock& env) {
    if (!options.DropFile.empty()) {
        return {};
    }
    return platform::FindVariable(env, "BBSDEV_DRP").value_or("");
}

DropFileReading ReadDropFiles(platform::FileView& files, std::string_view setting,
                              std::string_view bbsDev) {
    DropFileReading reading;
    if (!bbsDev.empty()) {
        const std::string path(bbsDev);
        if (files.Search(path, platform::Attr::AnyEntry).empty()) {
            DropFileDetails missing;
            missing.Kind = DropFileKind::BbsDev;
            missing.Path = path;
            missing.Broken = true;
            missing.Problems.push_back({0, "not there (BBSDEV_DRP names it)"});
            reading.PassedOver.push_back(std::move(missing));
        } else {
            // Whatever its name, the host says it is a BBSDEV.DRP.
            auto details = ReadAt(files, path, DropFileKind::BbsDev);
            // A failed read adds a problem without setting Broken, so the line count is tested as
            // well. Setting Broken then marks both cases alike.
            if (details.Broken || details.Lines == 0) {
                details.Broken = true;
                reading.PassedOver.push_back(std::move(details));
            } else {
                reading.Used = std::move(details);
                return reading;
            }
        }
    }
    // Reached when BBSDEV_DRP names no file or an unusable one. Used stays empty if the search
    // finds nothing either.
    reading.Used = ReadDropFile(files, setting);
    return reading;
}

// Both times are in seconds and part minutes are dropped: 119 seconds left give 1, 59 give 0. The
// early return keeps a past time from wrapping to a huge count in the unsigned result.
std::uint16_t MinutesUntil(std::int64_t logoffAt, std::int64_t now) {
    if (logoffAt <= now) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::min<std::int64_t>((logoffAt - now) / 60, 65535));
}

// The result has 16 bits, so 115200 becomes 65535. A missing speed and a speed of 0 are treated
// alike: NominalSpeed if anything points to a remote link, otherwise 0.
std::uint16_t CallerSpeed(const DropFileDetails& details, bool linkGiven) {
    const std::uint32_t speed = details.Speed.value_or(0);
    if (speed > 0) {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(speed, 65535));
    }
    const bool remoteLink =
        details.CommType == 1 || details.CommType == 2 || details.OnStandardStreams;
    return (remoteLink || linkGiven) ? NominalSpeed : 0;
}

std::optional<platform::LinkSetting> DropFileLink(platform::FileView& files,
                                                  std::string_view setting, std::string_view bbsDev,
                                                  const std::function<bool(int descriptor)>& open) {
    const auto details = ReadDropFiles(files, setting, bbsDev).Used;
    // The order matters: the handle is known to exist before it is dereferenced, and open is asked
    // only about a handle of comm type 2.
    if (!details || details->CommType != 2 || !details->CommHandle || !open(*details->CommHandle)) {
        return std::nullopt;
    }
    platform::LinkSetting link;
    if (details->Kind == DropFileKind::BbsDev) {
        // A BBSDEV.DRP link carries the descriptor itself, whereas the door32 link below carries
        // the path of the file.
        link.Kind = platform::LinkKind::Telnet;
        link.Descriptor = *details->CommHandle;
        link.Text = "telnet:" + std::to_string(link.Descriptor);
        return link;
    }
    if (details->Kind != DropFileKind::Door32) {
        return std::nullopt;
    }
    const auto path = files.HostPath(details->Path);
    if (!path) {
        return std::nullopt;
    }
    link.Kind = platform::LinkKind::Door32;
    link.Path = *path;
    link.Text = "door32:" + *path;
    return link;
}

namespace {

void LogDropFile(const DropFileDetails& details, std::string_view verdict) {
    platform::LogEvent("drop file " + CleanText(details.Path) + " (" +
                       std::string(DropFileKindName(details.Kind)) + ")" + std::string(verdict));
    for (std::size_t i = 0; i < details.Shown.size(); ++i) {
        platform::LogEvent("drop file line " + std::to_string(i + 1) + " reads '" +
                           details.Shown[i] + "'");
    }
    for (const auto& problem : details.Problems) {
        platform::LogEvent("drop file line " + std::to_string(problem.Line) + ": " + problem.What);
    }
}

// The length is held both in the session and in the user record; setting them together keeps them
// equal.
void TakeScreenLength(std::uint16_t length, const std::string& from) {
    Session.ScreenLength = length;
    Set(Session.User, UserField::ScreenLength, length);
    platform::LogEvent("screen length " + std::to_string(length) + " from " + from);
}

// Hosts that run the door on a terminal size it to the caller's window; some say it in LINES.
void TakeTerminalLength() {
    // CallerWindow may be unset, and a window without a usable row count falls through to LINES.
    if (platform::Host.CallerWindow) {
        if (const auto window = platform::Host.CallerWindow();
            window && window->Rows > 0 && window->Rows <= 65535) {
            TakeScreenLength(static_cast<std::uint16_t>(window->Rows),
                             "the caller's terminal (" + std::to_string(window->Columns) + "x" +
                                 std::to_string(window->Rows) + ")");
            return;
        }
    }
    if (const auto lines = platform::FindVariable(platform::Host.Environment, "LINES")) {
        unsigned value = 0;
        const auto* end = lines->data() + lines->size();
        const auto [ptr, ec] = std::from_chars(lines->data(), end, value);
        // The number must fill the whole variable: "25" is taken, "25x" is not. The upper limit
        // keeps the cast below from wrapping.
        if (ec == std::errc{} && ptr == end && value > 0 && value <= 65535) {
            TakeScreenLength(static_cast<std::uint16_t>(value), "LINES");
            return;
        }
    }
    platform::LogEvent("screen length " + std::to_string(Session.ScreenLength) +
                       " (no host file or terminal gives it)");
}

void TakeDetails(const DropFileDetails& details) {
    auto& user = Session.User;
    if (!details.Name.empty()) {
        Set(user, UserField::Name, details.Name);
    }
    if (!details.Handle.empty()) {
        Set(user, UserField::Handle, details.Handle);
    }
    if (!details.Location.empty()) {
        Set(user, UserField::Location, details.Location);
    }
    if (details.Security) {
        Set(user, UserField::Security, *details.Security);
    }
    if (details.MinutesLeft) {
        Session.TimeLeft = *details.MinutesLeft;
    }
    // Comes after MinutesLeft, so a logoff time overrides it when a file gives both.
    if (details.LogoffAt) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        Session.TimeLeft = MinutesUntil(*details.LogoffAt, now);
    }
    // Ansi governs the whole group: without it the Avatar and Rip values are ignored, and with it
    // a missing one counts as off.
    if (details.Ansi) {
        Session.Ansi = *details.Ansi ? 1 : 0;
        Session.Avatar = details.Avatar.value_or(false) ? 1 : 0;
        Session.Rip = details.Rip.value_or(false) ? 1 : 0;
        Session.TextOnly = (Session.Ansi == 0 && Session.Avatar == 0) ? 1 : 0;
        const auto attribute = Get(user, UserField::Attribute);
        // Only bit 3 follows Ansi and the other bits stay: 3 becomes 11 with ANSI, and 11 becomes
        // 3 without.
        Set(user, UserField::Attribute,
            static_cast<std::uint8_t>(Session.Ansi != 0 ? (attribute | 8) : (attribute & ~8)));
    }
    auto& options = platform::Host.Options;
    // A charset given in the options outranks the file's.
    if (details.CallerCharset && !options.CharsetGiven) {
        options.CallerCharset = *details.CallerCharset;
        platform::LogEvent(std::string("charset ") +
                           (options.CallerCharset == platform::Charset::Utf8 ? "utf8" : "cp437") +
                           " from " + std::string(DropFileKindName(details.Kind)));
    }
    // Set even when the file gives no speed, unlike the optional fields above.
    Session.Baud = CallerSpeed(details, options.LinkGiven);
}

} // namespace

void TakeDropFile() {
    // Does nothing unless ExitInfoMissing is set and there is a file view to read through.
    if (Session.ExitInfoMissing == 0 || platform::Host.Files == nullptr) {
        return;
    }
    const auto& options = platform::Host.Options;
    const auto reading = ReadDropFiles(*platform::Host.Files, DropFileSetting(options),
                                       BbsDevPath(options, platform::Host.Environment));
    for (const auto& passed : reading.PassedOver) {
        LogDropFile(passed, " breaks its format: the next drop file is tried");
    }
    if (reading.Used) {
        LogDropFile(*reading.Used, "");
        TakeDetails(*reading.Used);
        // A length from the drop file ends the search; otherwise, even with no drop file at all,
        // the terminal and LINES are asked.
        if (reading.Used->ScreenLength) {
            TakeScreenLength(*reading.Used->ScreenLength,
                             std::string(DropFileKindName(reading.Used->Kind)));
            return;
        }
    }
    TakeTerminalLength();
}

} // namespace door
