#include "door/DropFiles.h"

#include "door/Session.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace door {

namespace {

using base::Get;
using base::Set;

// A drop file is a few hundred bytes; a huge one is read only this far.
constexpr std::size_t ReadLimit = 32768;
// Longer lines are cut: no field the door takes holds more than a few dozen characters.
constexpr std::size_t LineLimit = 255;
// The speed taken for a caller whose host says "local" although the link carries a caller.
constexpr std::uint16_t NominalSpeed = 38400;

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        lines.push_back(text.substr(start, std::min(i - start, LineLimit)));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start, std::min(text.size() - start, LineLimit)));
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Control bytes go: they would act on the caller's terminal or break a log line.
std::string CleanText(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 127) {
            out.push_back(ch);
        }
    }
    return std::string(TrimBlanks(out));
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// A quoted piece of a bad line for a message, harmless and short.
std::string Quoted(std::string_view s) {
    std::string text = CleanText(s.substr(0, 40));
    return "'" + text + "'";
}

class LineReader {
public:
    LineReader(DropFileDetails& d, std::string_view text) : details(d), lines(SplitLines(text)) {
        details.Lines = static_cast<int>(lines.size());
    }

    // Line n (from 1), or nothing when the file ends before it.
    [[nodiscard]] std::optional<std::string_view> Line(int n) const {
        if (n < 1 || static_cast<std::size_t>(n) > lines.size()) {
            return std::nullopt;
        }
        return TrimBlanks(lines[static_cast<std::size_t>(n - 1)]);
    }

    [[nodiscard]] std::string Text(int n) const {
        const auto line = Line(n);
        return line ? CleanText(*line) : std::string{};
    }

    void Problem(int n, std::string what) { details.Problems.push_back({n, std::move(what)}); }

    // Decimal digits only; a larger value than max is cut to max and noted.
    [[nodiscard]] std::optional<std::uint32_t> Number(int n, std::string_view field,
                                                      std::uint32_t max) {
        const auto line = Line(n);
        if (!line) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        const auto* end = line->data() + line->size();
        const auto [ptr, ec] = std::from_chars(line->data(), end, value);
        const bool digits = !line->empty() && (*line)[0] >= '0' && (*line)[0] <= '9';
        if (!digits || ptr != end || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
            Problem(n, std::string(field) + " is not a number: " + Quoted(*line));
            return std::nullopt;
        }
        if (ec == std::errc::result_out_of_range || value > max) {
            Problem(n, std::string(field) + " " + Quoted(*line) + " cut to " + std::to_string(max));
            return max;
        }
        return static_cast<std::uint32_t>(value);
    }

    [[nodiscard]] std::optional<std::uint16_t> Number16(int n, std::string_view field) {
        const auto value = Number(n, field, 65535);
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(*value);
    }

    // A screen length of 0 would leave the caller without a screen.
    void ScreenLength(int n) {
        const auto value = Number16(n, "screen length");
        if (value && *value == 0) {
            Problem(n, "screen length 0");
        } else if (value) {
            details.ScreenLength = value;
        }
    }

    // "COMn" or "COMn:"; COM0 is the local console. True when the port says local.
    [[nodiscard]] std::optional<bool> LocalPort(int n) {
        const auto line = Line(n);
        if (!line) {
            return std::nullopt;
        }
        std::string port = Upper(*line);
        if (!port.empty() && port.back() == ':') {
            port.pop_back();
        }
        if (port.size() < 4 || port.substr(0, 3) != "COM" ||
            port.find_first_not_of("0123456789", 3) != std::string::npos) {
            Problem(n, "not a port: " + Quoted(*line));
            return std::nullopt;
        }
        return port.find_first_not_of('0', 3) == std::string::npos;
    }

    void Graphics(bool ansi, bool avatar, bool rip) {
        details.Ansi = ansi;
        details.Avatar = avatar;
        details.Rip = rip;
    }

private:
    DropFileDetails& details;
    std::vector<std::string_view> lines;
};

void ReadDoor32(LineReader& in, DropFileDetails& d) {
    if (const auto type = in.Number(1, "comm type", 1000)) {
        if (*type > 2) {
            in.Problem(1, "comm type " + std::to_string(*type) + " is not 0, 1 or 2");
        } else {
            d.CommType = static_cast<int>(*type);
        }
    }
    if (const auto handle = in.Number(2, "comm handle", 1 << 20)) {
        d.CommHandle = static_cast<int>(*handle);
    }
    d.Speed = in.Number(3, "speed", 0xFFFFFFFFU);
    if (d.CommType == 0) {
        d.Speed = 0;
    }
    d.Name = in.Text(6);
    d.Handle = in.Text(7);
    if (d.Name.empty()) {
        d.Name = d.Handle;
    }
    d.Security = in.Number16(8, "security");
    d.MinutesLeft = in.Number16(9, "minutes left");
    if (const auto emulation = in.Number(10, "emulation", 1000)) {
        switch (*emulation) {
        case 0: in.Graphics(false, false, false); break;
        case 1: in.Graphics(true, false, false); break;
        // AVATAR and RIP terminals take ANSI too, so an .ANS screen serves when theirs is missing.
        case 2: in.Graphics(true, true, false); break;
        case 3: in.Graphics(true, false, true); break;
        case 4: in.Graphics(true, false, false); break; // "the most it can"
        default: in.Problem(10, "emulation " + std::to_string(*emulation) + " is not 0-4"); break;
        }
    }
}

void ReadDoorSys(LineReader& in, DropFileDetails& d) {
    const auto local = in.LocalPort(1);
    d.Speed = in.Number(2, "speed", 0xFFFFFFFFU);
    if (local == true) {
        d.Speed = 0;
    }
    d.Name = in.Text(10);
    d.Location = in.Text(11);
    d.Security = in.Number16(15, "security");
    d.MinutesLeft = in.Number16(19, "minutes left");
    if (const auto graphics = in.Line(20)) {
        const std::string g = Upper(*graphics);
        if (g == "GR") {
            in.Graphics(true, false, false);
        } else if (g == "NG" || g == "7E") {
            in.Graphics(false, false, false);
        } else {
            in.Problem(20, "graphics mode is not GR, NG or 7E: " + Quoted(*graphics));
        }
    }
    in.ScreenLength(21);
    d.Handle = in.Text(36); // the 52-line form only
}

void ReadDorInfo(LineReader& in, DropFileDetails& d) {
    const auto local = in.LocalPort(4);
    if (const auto speed = in.Line(5)) {
        // "38400 BAUD,N,8,1": the number before the first blank.
        const auto digits = speed->substr(0, speed->find_first_of(" ,"));
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ptr != digits.data() + digits.size() || ec != std::errc{} ||
            value > 0xFFFFFFFFU) {
            in.Problem(5, "speed is not a number: " + Quoted(*speed));
        } else {
            d.Speed = static_cast<std::uint32_t>(value);
        }
    }
    if (local == true) {
        d.Speed = 0;
    }
    const std::string first = in.Text(7);
    const std::string last = in.Text(8);
    d.Name = last.empty() ? first : first + " " + last;
    d.Location = in.Text(9);
    if (const auto graphics = in.Number(10, "graphics", 1000)) {
        switch (*graphics) {
        case 0: in.Graphics(false, false, false); break;
        case 1: in.Graphics(true, false, false); break;
        case 2: in.Graphics(true, true, false); break;
        default: in.Problem(10, "graphics " + std::to_string(*graphics) + " is not 0-2"); break;
        }
    }
    d.Security = in.Number16(11, "security");
    d.MinutesLeft = in.Number16(12, "minutes left");
}

void ReadChainTxt(LineReader& in, DropFileDetails& d) {
    d.Handle = in.Text(2);
    d.Name = in.Text(3);
    if (d.Name.empty()) {
        d.Name = d.Handle;
    }
    in.ScreenLength(10);
    d.Security = in.Number16(11, "security");
    if (const auto ansi = in.Number(14, "ANSI", 1000)) {
        if (*ansi > 1) {
            in.Problem(14, "ANSI is not 1 or 0");
        } else {
            in.Graphics(*ansi == 1, false, false);
        }
    }
    if (const auto seconds = in.Number(16, "seconds left", 0xFFFFFFFFU)) {
        d.MinutesLeft = static_cast<std::uint16_t>(std::min<std::uint32_t>(*seconds / 60, 65535));
    }
    if (const auto speed = in.Line(21)) {
        if (Upper(*speed) == "KB") {
            d.Speed = 0;
        } else {
            d.Speed = in.Number(21, "speed", 0xFFFFFFFFU);
        }
    }
}

std::string BaseName(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A file named otherwise is taken by its first lines.
DropFileKind GuessKind(std::span<const std::uint8_t> bytes) {
    DropFileDetails scratch;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    LineReader in(scratch, text);
    const auto first = Upper(in.Line(1).value_or(""));
    if (first.substr(0, 3) == "COM") {
        return DropFileKind::DoorSys;
    }
    if (Upper(in.Line(4).value_or("")).substr(0, 3) == "COM") {
        return DropFileKind::DorInfo;
    }
    if (first.size() == 1 && first[0] >= '0' && first[0] <= '2' && scratch.Lines <= 15) {
        return DropFileKind::Door32;
    }
    return DropFileKind::ChainTxt;
}

std::optional<std::string> FindIn(platform::FileView& files, const std::string& dir) {
    static constexpr std::array<std::string_view, 6> Patterns{
        "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "DORINFO?.DEF", "DORINFO.*", "CHAIN.TXT",
    };
    for (const auto pattern : Patterns) {
        auto entries = files.Search(dir + std::string(pattern), 0);
        std::erase_if(entries, [](const platform::DirEntry& e) {
            return (e.Attributes & platform::Attr::Directory) != 0 || !DropFileKindOf(e.Name);
        });
        if (entries.empty()) {
            continue;
        }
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
    }
    return "?";
}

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
    const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    // DORINFOn.DEF for node n (1-9, then letters), or DORINFO.n.
    if (name.size() == 12 && name.substr(0, 7) == "DORINFO" && alnum(name[7]) &&
        name.substr(8) == ".DEF") {
        return DropFileKind::DorInfo;
    }
    if (name.size() > 8 && name.size() <= 11 && name.substr(0, 8) == "DORINFO." &&
        std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return DropFileKind::DorInfo;
    }
    return std::nullopt;
}

DropFileDetails ParseDropFile(DropFileKind kind, std::span<const std::uint8_t> text) {
    DropFileDetails details;
    details.Kind = kind;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    LineReader in(details, view);
    switch (kind) {
    case DropFileKind::Door32: ReadDoor32(in, details); break;
    case DropFileKind::DoorSys: ReadDoorSys(in, details); break;
    case DropFileKind::DorInfo: ReadDorInfo(in, details); break;
    case DropFileKind::ChainTxt: ReadChainTxt(in, details); break;
    }
    return details;
}

std::optional<std::string> FindDropFile(platform::FileView& files, std::string_view setting) {
    if (setting.empty()) {
        return FindIn(files, "");
    }
    const auto entries = files.Search(setting, platform::Attr::AnyEntry);
    if (entries.empty()) {
        return std::nullopt;
    }
    if ((entries.front().Attributes & platform::Attr::Directory) == 0) {
        return std::string(setting);
    }
    std::string dir(setting);
    if (dir.back() != '/' && dir.back() != '\\') {
        dir.push_back('/');
    }
    return FindIn(files, dir);
}

std::optional<DropFileDetails> ReadDropFile(platform::FileView& files, std::string_view setting) {
    const auto path = FindDropFile(files, setting);
    if (!path) {
        return std::nullopt;
    }
    const auto entries = files.Search(*path, platform::Attr::AnyEntry);
    std::vector<std::uint8_t> bytes;
    platform::FileResult result{platform::FileResult::Stage::Open,
                                platform::DosError::FileNotFound};
    if (!entries.empty()) {
        bytes.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(entries.front().Size, ReadLimit)));
        result = files.ReadRecord(*path, bytes);
    }
    const auto kind = DropFileKindOf(*path);
    DropFileDetails details;
    if (result.Ok()) {
        details = ParseDropFile(kind ? *kind : GuessKind(bytes), bytes);
    } else {
        details.Kind = kind.value_or(DropFileKind::Door32);
        details.Problems.push_back(
            {0, "cannot be read (DOS error " + std::to_string(result.Error) + ")"});
    }
    details.Path = *path;
    return details;
}

std::uint16_t CallerSpeed(const DropFileDetails& details, bool linkGiven) {
    const std::uint32_t speed = details.Speed.value_or(0);
    if (speed > 0) {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(speed, 65535));
    }
    const bool remoteLink = details.CommType == 1 || details.CommType == 2;
    return (remoteLink || linkGiven) ? NominalSpeed : 0;
}

std::optional<platform::LinkSetting> DropFileLink(platform::FileView& files,
                                                  std::string_view setting,
                                                  const std::function<bool(int descriptor)>& open) {
    const auto details = ReadDropFile(files, setting);
    if (!details || details->Kind != DropFileKind::Door32 || details->CommType != 2 ||
        !details->CommHandle || !open(*details->CommHandle)) {
        return std::nullopt;
    }
    const auto path = files.HostPath(details->Path);
    if (!path) {
        return std::nullopt;
    }
    platform::LinkSetting link;
    link.Kind = platform::LinkKind::Door32;
    link.Path = *path;
    link.Text = "door32:" + *path;
    return link;
}

void TakeDropFile() {
    if (Session.ExitInfoMissing == 0 || platform::Host.Files == nullptr) {
        return;
    }
    const auto details = ReadDropFile(*platform::Host.Files, platform::Host.Options.DropFile);
    if (!details) {
        return;
    }
    auto* log = platform::Host.Events;
    if (log != nullptr) {
        log->Write("drop file " + CleanText(details->Path) + " (" +
                   std::string(DropFileKindName(details->Kind)) + ")");
        for (const auto& problem : details->Problems) {
            log->Write("drop file line " + std::to_string(problem.Line) + ": " + problem.What);
        }
    }
    auto& user = Session.User;
    if (!details->Name.empty()) {
        Set(user, UserField::Name, details->Name);
    }
    if (!details->Handle.empty()) {
        Set(user, UserField::Handle, details->Handle);
    }
    if (!details->Location.empty()) {
        Set(user, UserField::Location, details->Location);
    }
    if (details->Security) {
        Set(user, UserField::Security, *details->Security);
    }
    if (details->MinutesLeft) {
        Session.TimeLeft = *details->MinutesLeft;
    }
    if (details->ScreenLength) {
        Session.ScreenLength = *details->ScreenLength;
        Set(user, UserField::ScreenLength, *details->ScreenLength);
    }
    if (details->Ansi) {
        Session.Ansi = *details->Ansi ? 1 : 0;
        Session.Avatar = details->Avatar.value_or(false) ? 1 : 0;
        Session.Rip = details->Rip.value_or(false) ? 1 : 0;
        Session.TextOnly = (Session.Ansi == 0 && Session.Avatar == 0) ? 1 : 0;
        const auto attribute = Get(user, UserField::Attribute);
        Set(user, UserField::Attribute,
            static_cast<std::uint8_t>(Session.Ansi != 0 ? (attribute | 8) : (attribute & ~8)));
    }
    Session.Baud = CallerSpeed(*details, platform::Host.Options.LinkGiven);
}

} // namespace door
