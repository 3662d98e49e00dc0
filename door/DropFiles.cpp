/*
 * Reads the text file in which a host BBS describes the caller, and turns it into session state
 * and, where possible, a link to the caller. The bytes become numbered lines in a LineReader, a
 * function for the format moves them into a DropFileDetails, and a bad line is collected as a
 * problem instead of ending the program. ReadDropFiles chooses the file: first the one BBSDEV_DRP
 * names, then the one the setting leads to. DropFileLink uses that choice to make a link setting;
 * TakeDropFile uses it to log the file and fill Session, the user record and the host options.
 */
#include "door/DropFiles.h"

#include "door/Charset.h"
#include "door/Session.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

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
// Lines kept for the log: the longest drop file a host writes has 53.
constexpr std::size_t ShownLimit = 64;
// A BBSDEV.DRP with fewer lines than this is refused as broken, which lets ReadBbsDev dereference
// its lines without testing each one.
constexpr int BbsDevLines = 19;

// The formats go by line number, so blank lines are kept: "a\r\n\r\nb" gives "a", "" and "b". CR
// LF, a lone CR and a lone LF each end one line. The views point into the text, which must outlive
// them.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        // Only the stored view is cut; start still moves past the whole line, so the rest of a
        // long line does not become a line of its own and shift the numbers after it.
        lines.push_back(text.substr(start, std::min(i - start, LineLimit)));
        // The LF of a CR LF pair is skipped here, or it would count as an extra blank line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // A last line without a line end counts too, while a line end at the very end of the text adds
    // no empty line.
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
        // Bytes from 128 up stay, since they are letters and line drawing in CP437. The test needs
        // the unsigned value: with a signed char those bytes would be negative and be dropped.
        if (c >= 32 && c != 127) {
            out.push_back(ch);
        }
    }
    // Trimmed after the filter, because a dropped control byte may have stood outside the blanks.
    return std::string(TrimBlanks(out));
}

// Changes ASCII letters only and ignores the locale, so CP437 bytes above 127 pass through
// unchanged.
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
    // The cut to 40 bytes comes before the cleaning, so the quoted text may be shorter than 40.
    std::string text = CleanText(s.substr(0, 40));
    return "'" + text + "'";
}

// Gives the format functions their lines by number, counted from 1 as the formats count them, and
// turns them into checked values. It holds a reference to the details and views into the text, so
// both must outlive it. A missing line gives nothing and is not a problem, since hosts write
// shorter forms of these files; a line that is there but wrong is noted in Problems.
class LineReader {
public:
    LineReader(DropFileDetails& d, std::string_view text) : details(d), lines(SplitLines(text)) {
        // Set on construction, so GuessKind and ReadBbsDev can test the line count as soon as a
        // reader exists.
        details.Lines = static_cast<int>(lines.size());
    }

    // What the sysop sees of each line in the log; line secret, when there is one, holds a
    // password.
    void KeepShown(int secret) {
        for (std::size_t i = 0; i < lines.size() && i < ShownLimit; ++i) {
            const bool hidden = static_cast<int>(i) + 1 == secret;
            details.Shown.push_back(hidden ? "(not logged)" : CleanText(lines[i]));
        }
    }

    // Line n (from 1), or nothing when the file ends before it.
    [[nodiscard]] std::optional<std::string_view> Line(int n) const {
        if (n < 1 || static_cast<std::size_t>(n) > lines.size()) {
            return std::nullopt;
        }
        return TrimBlanks(lines[static_cast<std::size_t>(n - 1)]);
    }

    // A missing line and a blank one both give an empty string, which TakeDetails later takes as
    // "not given".
    [[nodiscard]] std::string Text(int n) const {
        const auto line = Line(n);
        return line ? CleanText(*line) : std::string{};
    }

    void Problem(int n, std::string what) { details.Problems.push_back({n, std::move(what)}); }

    // Decimal digits only, or with a fraction when fraction is set ("    2700.00", the fraction
    // dropped); a larger value than max is cut to max and noted.
    [[nodiscard]] std::optional<std::uint32_t> Number(int n, std::string_view field,
                                                      std::uint32_t max, bool fraction = false) {
        const auto line = Line(n);
        if (!line) {
            return std::nullopt;
        }
        std::string_view whole = *line;
        // The fraction goes only when nothing but digits follows the dot: "2700.00" becomes
        // "2700", while "2700.0x" keeps its dot and fails below as not a number.
        if (const auto dot = whole.find('.');
            fraction && dot != std::string_view::npos &&
            whole.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
            whole = whole.substr(0, dot);
        }
        std::uint64_t value = 0;
        const auto* end = whole.data() + whole.size();
        const auto [ptr, ec] = std::from_chars(whole.data(), end, value);
        // The first character must be a digit, which turns away an empty line and any sign.
        const bool digits = !whole.empty() && whole[0] >= '0' && whole[0] <= '9';
        // On overflow from_chars still moves ptr past all the digits, so a number too long for 64
        // bits passes this test and is cut to max below, while "12abc" stops short of the end and
        // is refused.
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

    // The limit of 65535 makes the narrowing cast lossless: "70000" is noted as a problem and
    // gives 65535.
    [[nodiscard]] std::optional<std::uint16_t> Number16(int n, std::string_view field) {
        const auto value = Number(n, field, 65535);
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(*value);
    }

    // Whole minutes, rounded down: 3599 seconds give 59. The largest 32-bit count would be over 71
    // million minutes, hence the cap before the cast. Without a usable number MinutesLeft is left
    // as it was.
    void MinutesFromSeconds(int n, bool fraction) {
        if (const auto seconds = Number(n, "seconds left", 0xFFFFFFFFU, fraction)) {
            details.MinutesLeft =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(*seconds / 60, 65535));
        }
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

    // "COMn" or "COMn:", or "0"; COM0 and 0 are the local console. True when the port says
    // local.
    [[nodiscard]] std::optional<bool> LocalPort(int n) {
        const auto line = Line(n);
        if (!line) {
            return std::nullopt;
        }
        if (*line == "0") {
            return true;
        }
        // Examples: "com1:" becomes "COM1" and gives false, "COM0:" gives true, and "COM" or
        // "COMX" is noted as a problem and gives nothing. Callers compare the result with true, so
        // a port that can't be read does not count as local.
        std::string port = Upper(*line);
        if (!port.empty() && port.back() == ':') {
            port.pop_back();
        }
        // The length test comes first so that a bare "COM", without a number, is refused; it would
        // otherwise pass the digit search and look like port zero.
        if (port.size() < 4 || port.substr(0, 3) != "COM" ||
            port.find_first_not_of("0123456789", 3) != std::string::npos) {
            Problem(n, "not a port: " + Quoted(*line));
            return std::nullopt;
        }
        return port.find_first_not_of('0', 3) == std::string::npos;
    }

    // Sets the three together, so that once Ansi has a value the other two have one as well;
    // TakeDetails looks at Ansi alone to decide whether the file spoke of graphics.
    void Graphics(bool ansi, bool avatar, bool rip) {
        details.Ansi = ansi;
        details.Avatar = avatar;
        details.Rip = rip;
    }

    // Y or N, in either case.
    [[nodiscard]] std::optional<bool> YesNo(int n, std::string_view field) {
        const auto line = Line(n);
        if (!line) {
            return std::nullopt;
        }
        const std::string word = Upper(*line);
        if (word == "Y" || word == "N") {
            return word == "Y";
        }
        Problem(n, std::string(field) + " is not Y or N: " + Quoted(*line));
        return std::nullopt;
    }

    // The whole file is not of its format: nothing of it is used.
    void Broken(int n, std::string what) {
        Problem(n, std::move(what));
        details.Broken = true;
    }

private:
    DropFileDetails& details;
    std::vector<std::string_view> lines;
};

// Takes DOOR32.SYS, one of the two formats here that can hand over a descriptor. Each field stands
// alone: a bad one is noted and the others are still taken.
void ReadDoor32(LineReader& in, DropFileDetails& d) {
    // The limit of 1000 is wider than the valid range on purpose: a value such as 7 then reaches
    // the test below and is named as it stands, not cut to 2 and accepted.
    if (const auto type = in.Number(1, "comm type", 1000)) {
        if (*type > 2) {
            in.Problem(1, "comm type " + std::to_string(*type) + " is not 0, 1 or 2");
        } else {
            d.CommType = static_cast<int>(*type);
        }
    }
    // -1 is a host's way of saying it hands over no descriptor (a caller on standard streams).
    if (in.Line(2) != "-1") {
        if (const auto handle = in.Number(2, "comm handle", 1 << 20)) {
            d.CommHandle = static_cast<int>(*handle);
        }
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
    // WWIV counts the time left in seconds.
    if (Upper(in.Text(4)).starts_with("WWIV")) {
        in.MinutesFromSeconds(9, false);
    } else {
        d.MinutesLeft = in.Number16(9, "minutes left");
    }
    // The line may hold a word or a number. The words are tried first, because Number would note
    // "ANSI" as a problem.
    const std::string word = Upper(in.Line(10).value_or(""));
    if (word == "ANSI" || word == "ASCII") {
        in.Graphics(word == "ANSI", false, false);
    } else if (const auto emulation = in.Number(10, "emulation", 1000)) {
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

// Takes DOOR.SYS by its fixed line numbers. It sets no comm type and no descriptor, so the file
// says who the caller is but gives DropFileLink nothing to open.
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
    // In a shorter file this gives an empty handle, which TakeDetails does not store.
    d.Handle = in.Text(36); // the 52-line form only
}

// Takes DORINFOn.DEF, where the name is spread over two lines and the speed line carries more than
// a number.
void ReadDorInfo(LineReader& in, DropFileDetails& d) {
    const auto local = in.LocalPort(4);
    if (const auto speed = in.Line(5)) {
        // "38400 BAUD,N,8,1", "38400 BAUD-R,N,8,1" or "38400": the number before the first
        // blank or comma.
        const auto digits = speed->substr(0, speed->find_first_of(" ,"));
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Unlike Number, a value over 32 bits is refused here and not cut, and Speed stays unset.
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
    // A host that has one name for the caller writes it on both lines.
    d.Name = (last.empty() || last == first) ? first : first + " " + last;
    d.Location = in.Text(9);
    if (const auto graphics = in.Number(10, "graphics", 1000)) {
        switch (*graphics) {
        case 0: in.Graphics(false, false, false); break;
        // 1 is IBM characters and 2 ANSI colour in the format's own words, but hosts write 1
        // for their ANSI callers: both are ANSI.
        case 1:
        case 2: in.Graphics(true, false, false); break;
        case 3: in.Graphics(true, false, true); break;
        default: in.Problem(10, "graphics " + std::to_string(*graphics) + " is not 0-3"); break;
        }
    }
    d.Security = in.Number16(11, "security");
    d.MinutesLeft = in.Number16(12, "minutes left");
}

// Takes CHAIN.TXT. The handle comes before the name here, and the time left is in seconds, often
// with a fraction: "2700.00" gives 45 minutes.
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
    in.MinutesFromSeconds(16, true);
    if (const auto speed = in.Line(20)) {
        // "KB" stands where the speed would be when the caller sits at the keyboard. It becomes
        // speed 0, the same value the other formats give a local caller.
        if (Upper(*speed) == "KB") {
            d.Speed = 0;
        } else {
            d.Speed = in.Number(20, "speed", 0xFFFFFFFFU);
        }
    }
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day falls at the end of a year and the month
    // lengths follow one formula. January and February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
    // round down, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. Traced for 1970-01-01: y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2026-12-25T23:40:00Z", "2026-12-25T23:40:00.5+01:00": seconds since 1970 (UTC).
std::optional<std::int64_t> Rfc3339Seconds(std::string_view s) {
    // Reads exactly width digits at a fixed place, or gives nothing when the text is too short or
    // holds another character.
    const auto number = [&s](std::size_t at, std::size_t width) -> std::optional<int> {
        if (at + width > s.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    const auto hour = number(11, 2);
    const auto minute = number(14, 2);
    const auto second = number(17, 2);
    // The six numbers are tested before the separators: once the seconds at 17 and 18 were read,
    // the text has at least 19 characters and the indexes up to 16 are in range. A second of 60 is
    // let through for leap seconds.
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':' ||
        *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    // The fraction is checked and then dropped, as the result counts whole seconds. A dot without
    // a digit after it is refused.
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t digits = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        if (at == digits) {
            return std::nullopt;
        }
    }
    std::int64_t offset = 0;
    const std::string_view zone = s.substr(std::min(at, s.size()));
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        // The positions are in the whole text, not in zone: at is the sign, the hour follows it
        // and the minute comes after the colon.
        const auto zoneHour = number(at + 1, 2);
        const auto zoneMinute = number(at + 4, 2);
        if (!zoneHour || !zoneMinute || *zoneHour > 23 || *zoneMinute > 59) {
            return std::nullopt;
        }
        offset = (*zoneHour * 60 + *zoneMinute) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
        // A time without a zone is refused, because it could not be placed in UTC.
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is subtracted to reach UTC: 23:40 at +01:00 is 22:40 UTC, so 3600 seconds go.
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

// Takes BBSDEV.DRP. The version, the line count, the communications type and the descriptor must
// be right, or the file is marked broken and the function returns; the later fields are optional
// and a bad one is only noted.
void ReadBbsDev(LineReader& in, DropFileDetails& d) {
    const std::string version(in.Line(1).value_or(""));
    // Takes "1" and "1." followed by digits, such as "1.0" or "1.12". The length test refuses "1."
    // alone, which has no character left for the digit search to object to.
    if (version != "1" && (!version.starts_with("1.") || version.size() == 2 ||
                           version.find_first_not_of("0123456789", 2) != std::string::npos)) {
        in.Broken(1, "format version " + Quoted(version) + " is not 1.x");
        return;
    }
    // Must stay ahead of the dereferenced Line calls below, which rely on the lines being there.
    if (d.Lines < BbsDevLines) {
        in.Broken(d.Lines + 1, "the file ends after line " + std::to_string(d.Lines) + " of " +
                                   std::to_string(BbsDevLines));
        return;
    }
    std::string comm = Upper(*in.Line(2));
    if (comm == "LOCAL") {
        d.CommType = 0;
    } else if (comm == "STDIO") {
        d.OnStandardStreams = true;
    } else if (comm == "SOCKET" || comm == "TELNET") {
        d.CommType = 2;
        // Number notes its own problem when the text is wrong, but not when the line is missing;
        // Broken then adds why the whole file fails.
        const auto handle = in.Number(3, "descriptor", 1 << 20);
        if (!handle) {
            in.Broken(3, "a socket needs its descriptor here");
            return;
        }
        d.CommHandle = static_cast<int>(*handle);
    } else {
        in.Broken(2,
                  "communications type " + Quoted(*in.Line(2)) + " is not local, stdio or socket");
        return;
    }
    // The format gives one name, which serves as both name and handle.
    d.Name = d.Handle = in.Text(4);
    // An empty line means the host does not know the height. It is tested here because Number
    // would note it as a problem.
    if (const auto height = in.Line(7); height && !height->empty()) {
        in.ScreenLength(7);
    }
    const auto ansi = in.YesNo(8, "ANSI");
    const auto rip = in.YesNo(9, "RIP");
    // One answer of the two is enough, and the other then counts as no. RIP implies ANSI: N for
    // ANSI with Y for RIP still turns both on.
    if (ansi || rip) {
        in.Graphics(ansi.value_or(false) || rip.value_or(false), false, rip.value_or(false));
    }
    if (const auto logoff = in.Line(11); logoff && !logoff->empty()) {
        d.LogoffAt = Rfc3339Seconds(*logoff);
        if (!d.LogoffAt) {
            in.Problem(11, "not a time (RFC 3339): " + Quoted(*logoff));
        }
    }
    if (const auto charset = in.Line(12); charset && !charset->empty()) {
        const std::string name = Upper(*charset);
        if (name == "IBM437" || name == "CP437") {
            d.CallerCharset = platform::Charset::Cp437;
        } else if (name == "UTF-8" || name == "UTF8") {
            d.CallerCharset = platform::Charset::Utf8;
        } else {
            in.Problem(12, "character set " + Quoted(*charset) + " is not IBM437 or UTF-8");
        }
    }
}

// BBSDEV.DRP is UTF-8; the door's texts are CP437. Nothing when the bytes are not UTF-8, with
// the line where they stop being so.
std::optional<std::string> Utf8ToCp437(std::span<const std::uint8_t> bytes, int& badLine) {
    std::string out;
    Utf8Input input;
    int line = 1;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives
        // 4. A continuation byte such as 0x80 can't start a character and gives 0.
        const std::size_t length = b < 0x80             ? 1
                                   : (b & 0xE0) == 0xC0 ? 2
                                   : (b & 0xF0) == 0xE0 ? 3
                                   : (b & 0xF8) == 0xF0 ? 4
                                                        : 0;
        // The bounds test keeps the loop below inside the data when the file ends in
        // mid-character. C0 and C1 are refused because they could start only overlong forms of
        // ASCII.
        bool sound = length != 0 && i + length <= bytes.size() && (length != 2 || b >= 0xC2);
        for (std::size_t k = 1; sound && k < length; ++k) {
            sound = (bytes[i + k] & 0xC0) == 0x80;
        }
        if (!sound) {
            badLine = line;
            return std::nullopt;
        }
        // Counted after the check, so badLine names the line that holds the bad byte.
        line += b == '\n' ? 1 : 0;
        for (std::size_t k = 0; k < length; ++k) {
            UnfoldFromUtf8(input, bytes[i + k]);
        }
        // Emptied after each character, so the converter's output goes out in the order of the
        // text.
        while (InputReady(input)) {
            out.push_back(static_cast<char>(TakeInput(input)));
        }
        i += length;
    }
    return out;
}

DropFileDetails ParseBbsDev(std::span<const std::uint8_t> bytes) {
    DropFileDetails details;
    details.Kind = DropFileKind::BbsDev;
    // Counted from the raw bytes so that the two early returns still report a line count. The
    // LineReader sets it again from the converted text.
    details.Lines = static_cast<int>(
        SplitLines({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).size());
    // These three bytes are the UTF-8 byte order mark. It is valid UTF-8, so the check in
    // Utf8ToCp437 would let it by; refusing it here gives the log the real reason.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        details.Broken = true;
        details.Problems.push_back({1, "begins with a byte order mark"});
        return details;
    }
    int badLine = 0;
    const auto text = Utf8ToCp437(bytes, badLine);
    if (!text) {
        details.Broken = true;
        details.Problems.push_back({badLine, "not UTF-8"});
        return details;
    }
    LineReader in(details, *text);
    in.KeepShown(5); // a key the host identifies the caller by
    ReadBbsDev(in, details);
    return details;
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
    if (first.starts_with("1.") && scratch.Lines >= BbsDevLines) {
        return DropFileKind::BbsDev;
    }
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

// The directory must be empty or end in a separator, as the pattern is put straight behind it. The
// patterns stand in order of preference and the first with a usable file wins. BBSDEV.DRP is not
// among them: it is reached through BBSDEV_DRP or a setting that names the file itself.
std::optional<std::string> FindIn(platform::FileView& files, const std::string& dir) {
    static constexpr std::array<std::string_view, 6> Patterns{
        "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "DORINFO?.DEF", "DORINFO.*", "CHAIN.TXT",
    };
    for (const auto pattern : Patterns) {
        auto entries = files.Search(dir + std::string(pattern), 0);
        // The wildcards also match names that are no drop file, such as DORINFO.TXT, so each name
        // must pass DropFileKindOf too.
        std::erase_if(entries, [](const platform::DirEntry& e) {
            return (e.Attributes & platform::Attr::Directory) != 0 || !DropFileKindOf(e.Name);
        });
        if (entries.empty()) {
            continue;
        }
        // Sorted so that the choice does not hang on the order in which the directory lists its
        // files: DORINFO2.DEF comes before DORINFO3.DEF.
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

std::optional<DropFileKind> DropFileKindOf(std::string_view fileName) {
    // The path is cut to its last part and put in upper case, so the comparisons below hold for
    // "bbs/door.sys" as well.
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
    const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    // DORINFOn.DEF for node n (1-9, then letters), or DORINFO.n.
    if (name.size() == 12 && name.substr(0, 7) == "DORINFO" && alnum(name[7]) &&
        name.substr(8) == ".DEF") {
        return DropFileKind::DorInfo;
    }
    // One to three digits after the dot: DORINFO.1 has 9 characters and DORINFO.255 has 11.
    if (name.size() > 8 && name.size() <= 11 && name.substr(0, 8) == "DORINFO." &&
        std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return DropFileKind::DorInfo;
    }
    return std::nullopt;
}

DropFileDetails ParseDropFile(DropFileKind kind, std::span<const std::uint8_t> text) {
    // BBSDEV.DRP goes its own way because it must be turned from UTF-8 into CP437 before its lines
    // are read; the others are taken as they are.
    if (kind == DropFileKind::BbsDev) {
        return ParseBbsDev(text);
    }
    DropFileDetails details;
    details.Kind = kind;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    LineReader in(details, view);
    in.KeepShown(kind == DropFileKind::DoorSys ? 14 : 0);
    switch (kind) {
    case DropFileKind::Door32: ReadDoor32(in, details); break;
    case DropFileKind::DoorSys: ReadDoorSys(in, details); break;
    case DropFileKind::DorInfo: ReadDorInfo(in, details); break;
    case DropFileKind::ChainTxt: ReadChainTxt(in, details); break;
    case DropFileKind::BbsDev: break;
    }
    return details;
}

// An empty setting searches the current directory, a directory is searched by the patterns, and a
// file is taken as it is, whatever its name. A setting that matches nothing gives nothing, without
// a fallback to the current directory.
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

namespace {

// The kind comes from the caller, else from the file's name, else from its contents. A file that
// can't be read still gives details, with no lines and one problem, so that the failure reaches
// the log.
DropFileDetails ReadAt(platform::FileView& files, const std::string& path,
                       std::optional<DropFileKind> kind = std::nullopt) {
    const auto entries = files.Search(path, platform::Attr::AnyEntry);
    std::vector<std::uint8_t> bytes;
    // Starts as "file not found", so a path without an entry takes the same way as a failed read.
    platform::FileResult result{platform::FileResult::Stage::Open,
                                platform::DosError::FileNotFound};
    if (!entries.empty()) {
        // The buffer gets its size before the read, because ReadRecord is handed it as the space
        // to fill.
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

// A door32 link names a DOOR32.SYS, so that file also serves as the drop file unless the options
// name another.
std::string DropFileSetting(const platform::Settings& options) {
    if (options.DropFile.empty() && options.Link.Kind == platform::LinkKind::Door32) {
        return options.Link.Path;
    }
    return options.DropFile;
}

// A drop file given in the options wins over the environment: the empty result makes ReadDropFiles
// skip its first step.
std::string BbsDevPath(const platform::Settings& options, const platform::EnvironmentBlock& env) {
    if (!options.DropFile.empty()) {
        return {};
    }
    return platform::FindVariable(env, "BBSDEV_DRP").value_or("");
}

// Tries the file BBSDEV_DRP names, then the setting. Files that were named but not usable go to
// PassedOver with their problems, so TakeDropFile can log why the second choice was taken. Used
// stays empty when neither leads to a file.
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
            // No lines means that the file was empty or could not be read. Neither case sets
            // Broken in the parser, so it is set here.
            if (details.Broken || details.Lines == 0) {
                details.Broken = true;
                reading.PassedOver.push_back(std::move(details));
            } else {
                reading.Used = std::move(details);
                return reading;
            }
        }
    }
    reading.Used = ReadDropFile(files, setting);
    return reading;
}

// Rounded down, so the caller does not get a minute that is not there: 90 seconds left give 1, and
// 59 give 0. A time already past gives 0 instead of a negative number that the cast would wrap.
std::uint16_t MinutesUntil(std::int64_t logoffAt, std::int64_t now) {
    if (logoffAt <= now) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::min<std::int64_t>((logoffAt - now) / 60, 65535));
}

// The result has 16 bits, so 115200 becomes 65535. Speed 0 or no speed means a local caller,
// unless the comm type, the standard streams or a link given in the options show a remote one, who
// then gets 38400.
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
    // The order matters: open is called only after the type says socket and a descriptor is there,
    // and its refusal means no link.
    if (!details || details->CommType != 2 || !details->CommHandle || !open(*details->CommHandle)) {
        return std::nullopt;
    }
    platform::LinkSetting link;
    // A BBSDEV.DRP link carries the descriptor itself, while a Door32 link below carries the path
    // of the file that holds it.
    if (details->Kind == DropFileKind::BbsDev) {
        link.Kind = platform::LinkKind::Telnet;
        link.Descriptor = *details->CommHandle;
        link.Text = "telnet:" + std::to_string(link.Descriptor);
        return link;
    }
    if (details->Kind != DropFileKind::Door32) {
        return std::nullopt;
    }
    // The link needs the path as the host system knows it; without one no link is made.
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

// Shown is already cleaned and has its secret line replaced, so it can go to the log as it is. The
// path has not been cleaned yet.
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

// The length is kept in the session and in the user record, and both are set here so that they
// agree.
void TakeScreenLength(std::uint16_t length, const std::string& from) {
    Session.ScreenLength = length;
    Set(Session.User, UserField::ScreenLength, length);
    platform::LogEvent("screen length " + std::to_string(length) + " from " + from);
}

// Hosts that run the door on a terminal size it to the caller's window; some say it in LINES.
void TakeTerminalLength() {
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
        // The whole variable must be a number: "25x" stops from_chars before the end and is not
        // used.
        if (ec == std::errc{} && ptr == end && value > 0 && value <= 65535) {
            TakeScreenLength(static_cast<std::uint16_t>(value), "LINES");
            return;
        }
    }
    platform::LogEvent("screen length " + std::to_string(Session.ScreenLength) +
                       " (no host file or terminal gives it)");
}

// Copies what the file gave and leaves the rest of the session and user record alone. The speed is
// the exception: it is set even when the file has none.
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
    // Comes after the minutes, so that a logoff time wins over a count of minutes when both are
    // there.
    if (details.LogoffAt) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        Session.TimeLeft = MinutesUntil(*details.LogoffAt, now);
    }
    if (details.Ansi) {
        Session.Ansi = *details.Ansi ? 1 : 0;
        Session.Avatar = details.Avatar.value_or(false) ? 1 : 0;
        Session.Rip = details.Rip.value_or(false) ? 1 : 0;
        // Comes after Ansi and Avatar are set, as it is worked out from them.
        Session.TextOnly = (Session.Ansi == 0 && Session.Avatar == 0) ? 1 : 0;
        const auto attribute = Get(user, UserField::Attribute);
        // Bit 8 of the user's attribute follows the ANSI flag, and the other bits stay as they
        // were.
        Set(user, UserField::Attribute,
            static_cast<std::uint8_t>(Session.Ansi != 0 ? (attribute | 8) : (attribute & ~8)));
    }
    auto& options = platform::Host.Options;
    // A character set chosen in the options stands; the file's choice fills in only when none was
    // given.
    if (details.CallerCharset && !options.CharsetGiven) {
        options.CallerCharset = *details.CallerCharset;
        platform::LogEvent(std::string("charset ") +
                           (options.CallerCharset == platform::Charset::Utf8 ? "utf8" : "cp437") +
                           " from " + std::string(DropFileKindName(details.Kind)));
    }
    Session.Baud = CallerSpeed(details, options.LinkGiven);
}

} // namespace

// Does nothing when ExitInfoMissing is 0 or there is no file access. The passed-over files are
// logged before the one used, so the log reads in the order they were tried.
void TakeDropFile() {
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
        if (reading.Used->ScreenLength) {
            TakeScreenLength(*reading.Used->ScreenLength,
                             std::string(DropFileKindName(reading.Used->Kind)));
            // A screen length from the file ends the search; otherwise, or with no drop file at
            // all, the terminal is asked.
            return;
        }
    }
    TakeTerminalLength();
}

} // namespace door
