/*
 * Turns the bytes of a BBSDEV.DRP into a DropFileDetails. The bytes are converted from UTF-8 to
 * CP437 first, then cut into lines and read field by field through a LineReader, which writes into
 * the same details. A wrong encoding, version, line count or communications type marks the whole
 * file Broken and ends the reading, while a bad value in a later field is only noted as a problem
 * and the reading goes on.
 */
#include "door/dropfiles/Formats.h"

#include "door/Charset.h"

#include <algorithm>
#include <string>

namespace door::dropfiles {

namespace {

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month. 1970-01-01 becomes year 1969: era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2026-12-25T23:40:00Z", "2026-12-25T23:40:00.5+01:00": seconds since 1970 (UTC).
std::optional<std::int64_t> Rfc3339Seconds(std::string_view s) {
    // Gives nothing when the digits would run past the end, so once the seconds at 17 have been
    // read the text has at least 19 characters and the separators can be indexed. The test below
    // relies on this by checking the numbers first.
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
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':' ||
        *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    // A fraction needs at least one digit after the point; it is skipped, not rounded.
    std::size_t at = 19;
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
        const auto zoneHour = number(at + 1, 2);
        const auto zoneMinute = number(at + 4, 2);
        if (!zoneHour || !zoneMinute || *zoneHour > 23 || *zoneMinute > 59) {
            return std::nullopt;
        }
        // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
        // 23:40 at +01:00 gives 3600 and comes out as 22:40 UTC.
        offset = (*zoneHour * 60 + *zoneMinute) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

void ReadBbsDev(LineReader& in, DropFileDetails& d) {
    const std::string version(in.Line(1).value_or(""));
    // Accepts "1", or "1." followed by digits alone, such as "1.12"; a bare "1." is refused by the
    // size test.
    if (version != "1" && (!version.starts_with("1.") || version.size() == 2 ||
                           version.find_first_not_of("0123456789", 2) != std::string::npos)) {
        in.Broken(1, "format version " + Quoted(version) + " is not 1.x");
        return;
    }
    if (d.Lines < BbsDevLines) {
        in.Broken(d.Lines + 1, "the file ends after line " + std::to_string(d.Lines) + " of " +
                                   std::to_string(BbsDevLines));
        return;
    }
    std::string comm = Upper(*in.Line(2));
    if (comm == "LOCAL") {
        d.CommType = 0;
    } else if (comm == "STDIO") {
        // CommType stays unset here; the flag alone tells that the caller is on standard streams.
        d.OnStandardStreams = true;
    } else if (comm == "SOCKET" || comm == "TELNET") {
        d.CommType = 2;
        // Number notes text that isn't a number, and cuts a value above 1048576 to that limit with
        // a note. Without a number there is no link to use, so the file is Broken.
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
    d.Name = d.Handle = in.Text(4);
    // An empty line means the host gave no length. Passing it on would note a problem, since empty
    // text is not a number.
    if (const auto height = in.Line(7); height && !height->empty()) {
        in.ScreenLength(7);
    }
    const auto ansi = in.YesNo(8, "ANSI");
    const auto rip = in.YesNo(9, "RIP");
    // With neither answer readable the graphics fields stay untouched. RIP implies ANSI, so N for
    // ANSI with Y for RIP still sets both.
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
        // The lead byte gives the sequence length; 0 marks a byte that can't begin one, such as a
        // stray continuation byte.
        const std::size_t length = b < 0x80             ? 1
                                   : (b & 0xE0) == 0xC0 ? 2
                                   : (b & 0xF0) == 0xE0 ? 3
                                   : (b & 0xF8) == 0xF0 ? 4
                                                        : 0;
        // The length is checked against the end before the continuation bytes are read. Leads 0xC0
        // and 0xC1 are refused because they could only encode ASCII in two bytes.
        bool sound = length != 0 && i + length <= bytes.size() && (length != 2 || b >= 0xC2);
        for (std::size_t k = 1; sound && k < length; ++k) {
            sound = (bytes[i + k] & 0xC0) == 0x80;
        }
        if (!sound) {
            badLine = line;
            return std::nullopt;
        }
        line += b == '\n' ? 1 : 0;
        for (std::size_t k = 0; k < length; ++k) {
            UnfoldFromUtf8(input, bytes[i + k]);
        }
        // Whatever the character yielded is drained before the next one is fed in, however many
        // bytes that is.
        while (InputReady(input)) {
            out.push_back(static_cast<char>(TakeInput(input)));
        }
        i += length;
    }
    return out;
}

} // namespace

DropFileDetails ParseBbsDevDrp(std::span<const std::uint8_t> bytes) {
    DropFileDetails details;
    details.Kind = DropFileKind::BbsDev;
    // Counted here from the raw bytes because the two early returns below never reach the
    // LineReader, which sets the count again from the converted text.
    details.Lines = static_cast<int>(
        SplitLines({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).size());
    // Tested before the conversion because the mark is itself sound UTF-8: it would pass there and
    // end up in front of the version.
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
    // The reader's lines are views into text, which therefore has to outlive it. The lines are
    // kept for the log before any field is read, so a file found Broken still shows them.
    LineReader in(details, *text);
    in.KeepShown(5); // a key the host identifies the caller by
    ReadBbsDev(in, details);
    return details;
}

} // namespace door::dropfiles
