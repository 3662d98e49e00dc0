// The line reading every drop-file format shares: lines cut and cleaned, fields checked one by
// one, and what was unsound noted against its line.
#pragma once

#include "door/DropFiles.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace door::dropfiles {

// Longer lines are cut: no field the door takes holds more than a few dozen characters.
constexpr std::size_t LineLimit = 255;
// Lines kept for the log: the longest drop file a host writes has 53.
constexpr std::size_t ShownLimit = 64;

// Lines end in CR LF, LF or CR; each is cut at LineLimit.
[[nodiscard]] std::vector<std::string_view> SplitLines(std::string_view text);
[[nodiscard]] std::string_view TrimBlanks(std::string_view s);
// Control bytes go: they would act on the caller's terminal or break a log line.
[[nodiscard]] std::string CleanText(std::string_view s);
[[nodiscard]] std::string Upper(std::string_view s);
// A quoted piece of a bad line for a message, harmless and short.
[[nodiscard]] std::string Quoted(std::string_view s);

class LineReader {
public:
    LineReader(DropFileDetails& d, std::string_view text) : details(d), lines(SplitLines(text)) {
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
        if (const auto dot = whole.find('.');
            fraction && dot != std::string_view::npos &&
            whole.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
            whole = whole.substr(0, dot);
        }
        std::uint64_t value = 0;
        const auto* end = whole.data() + whole.size();
        const auto [ptr, ec] = std::from_chars(whole.data(), end, value);
        const bool digits = !whole.empty() && whole[0] >= '0' && whole[0] <= '9';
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

} // namespace door::dropfiles
