#include "app/ControlFile.h"

#include "door/Session.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace app {

namespace {

enum class Key : std::uint8_t {
    MainBackground,
    SubBackground,
    AdvertsBackground,
    MainX,
    MainY,
    SubX,
    SubY,
    AddsX,
    AddsY,
    SubWindow,
    AddsWindow,
    LightbarForeground,
    LightbarBackground,
    NormalForeground,
    NormalBackground,
    AnimateRight,
    AnimateLeft,
    AnimateSpeed,
};

constexpr std::uint8_t MaxEntries = 30;

// The number ParseNumber reads, or nothing where it can read none (0 is a valid value, so a
// typing mistake must be told apart from it).
[[nodiscard]] bool IsNumber(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    bool hex = false;
    if (!s.empty() && s.front() == '$') {
        hex = true;
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && std::isxdigit(c) != 0) {
            digit = static_cast<std::uint32_t>(std::toupper(c) - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16U : 10U) + digit;
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

// Control bytes of a value stay out of the sysop's messages and the log.
[[nodiscard]] std::string Printable(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            ch = '?';
        }
    }
    return out;
}

[[nodiscard]] std::uint16_t ReadNumber(ControlReading& reading, std::size_t keyIndex,
                                       std::string_view value) {
    if (!IsNumber(value) && !reading.UnreadableTold.test(keyIndex)) {
        reading.UnreadableTold.set(keyIndex);
        reading.Notices.push_back("! " + std::string(SettingsKeys[keyIndex]) + Printable(value) +
                                  " IS NOT A NUMBER FROM 0 TO 65535, 0 TAKEN");
    }
    return door::ParseNumber(value);
}

// Colours above 255 cannot be held in a byte; 255 sets no colour, as any value above 15 does.
[[nodiscard]] std::uint8_t ColourValue(std::uint16_t n) {
    return static_cast<std::uint8_t>(std::min<std::uint16_t>(n, 255));
}

void Apply(ControlSettings& s, ControlReading& reading, std::size_t keyIndex,
           std::string_view value) {
    const auto key = static_cast<Key>(keyIndex);
    switch (key) {
    case Key::MainBackground: s.MainBackground = value; return;
    case Key::SubBackground: s.SubBackground = value; return;
    case Key::AdvertsBackground: s.AdvertsBackground = value; return;
    case Key::AnimateRight: s.AnimateRight = value; return;
    case Key::AnimateLeft: s.AnimateLeft = value; return;
    default: break;
    }
    const std::uint16_t n = ReadNumber(reading, keyIndex, value);
    switch (key) {
    case Key::MainX: s.MainX = n; break;
    case Key::MainY: s.MainY = n; break;
    case Key::SubX: s.SubX = n; break;
    case Key::SubY: s.SubY = n; break;
    case Key::AddsX: s.AddsX = n; break;
    case Key::AddsY: s.AddsY = n; break;
    // A window size or speed above 255 is checked as written and never stored in its byte.
    case Key::SubWindow:
        reading.SubWindowWritten = n;
        if (n <= 255) {
            s.SubWindow = static_cast<std::uint8_t>(n);
        }
        break;
    case Key::AddsWindow:
        reading.AddsWindowWritten = n;
        if (n <= 255) {
            s.AddsWindow = static_cast<std::uint8_t>(n);
        }
        break;
    case Key::AnimateSpeed:
        reading.AnimateSpeedWritten = n;
        if (n <= 255) {
            s.AnimateSpeed = static_cast<std::uint8_t>(n);
        }
        break;
    case Key::LightbarForeground: s.LightbarForeground = ColourValue(n); break;
    case Key::LightbarBackground: s.LightbarBackground = ColourValue(n); break;
    case Key::NormalForeground: s.NormalForeground = ColourValue(n); break;
    case Key::NormalBackground: s.NormalBackground = ColourValue(n); break;
    default: break;
    }
}

// An entry line: the key, a label from a fixed column up to the first "#", then the action. The
// line keeps only the action, for the entry tests after this one.
void TakeEntry(std::string& line, std::string_view key, std::size_t labelStart, MenuTable& table,
               bool& overflowTold, ControlReading& reading) {
    if (line.empty() || line.front() == ';' || line.find(key) == std::string::npos) {
        return;
    }
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos) {
        return;
    }
    const std::string label =
        hash > labelStart ? line.substr(labelStart, hash - labelStart) : std::string{};
    line.erase(0, hash + 1);
    // The tables hold 30 entries; a further one is left out, and the sysop told once.
    if (table.Count >= MaxEntries) {
        if (!overflowTold) {
            overflowTold = true;
            reading.Notices.push_back("! MORE THAN 30 " + std::string(key) +
                                      " ENTRIES: THE 31ST AND LATER ARE LEFT OUT");
        }
        return;
    }
    ++table.Count;
    MenuEntry& entry = table.Entries[table.Count - 1U];
    entry.Label = label;
    entry.Action = line;
}

void EndLine(ControlSettings& settings, ControlReading& reading) {
    std::string line;
    line.swap(reading.Line);
    reading.LineStarted = false;
    reading.SkippingRest = false;
    TakeControlLine(settings, reading, std::move(line));
    if (settings.AdvertsTable.Count >= LastAdvert) {
        reading.Finished = true;
    }
}

} // namespace

bool MatchKey(std::string& line, std::string_view key) {
    if (!line.empty() && line.front() == ';') {
        return false;
    }
    if (line.find(key) == std::string::npos) {
        return false;
    }
    // Up to the line's first "=", which need not be the key's own.
    line.erase(0, line.find('=') + 1);
    return true;
}

void BeginReading(ControlSettings& s, ControlReading& reading) {
    reading = ControlReading{};
    // Not reset: MainBackground, the window sizes, the animation frames and speed.
    reading.SubWindowWritten = s.SubWindow;
    reading.AddsWindowWritten = s.AddsWindow;
    reading.AnimateSpeedWritten = s.AnimateSpeed;
    s.Use48Lines = 0;
    s.SubBackground = "";
    s.AdvertsBackground = "";
    s.MainX = s.MainY = 1;
    s.SubX = s.SubY = 1;
    s.AddsX = s.AddsY = 1;
    s.LightbarForeground = 14;
    s.LightbarBackground = 1;
    s.NormalForeground = 11;
    s.NormalBackground = 1;
    s.MainTable.Count = 0;
    s.InfosTable.Count = 0;
    s.AdvertsTable.Count = 0;
    for (auto& entry : s.AdvertsTable.Entries) {
        entry.Label = "";
    }
}

bool FeedControlBytes(ControlSettings& settings, ControlReading& reading,
                      std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (reading.Finished) {
            return false;
        }
        if (b == '\n') {
            EndLine(settings, reading);
            continue;
        }
        reading.LineStarted = true;
        if (b == '\r' || reading.SkippingRest) {
            continue;
        }
        if (reading.Line.size() == ControlLineMax) {
            reading.SkippingRest = true;
            continue;
        }
        reading.Line.push_back(static_cast<char>(b));
    }
    return !reading.Finished;
}

void EndReading(ControlSettings& settings, ControlReading& reading) {
    if (!reading.Finished && reading.LineStarted) {
        EndLine(settings, reading);
    }
}

void TakeControlLine(ControlSettings& settings, ControlReading& reading, std::string line) {
    if (!line.empty() && line.front() == ';') {
        return;
    }
    if (line.find("Use48Lines") != std::string::npos) {
        settings.Use48Lines = 1;
    }
    for (std::size_t i = 0; i < SettingsKeys.size(); ++i) {
        if (MatchKey(line, SettingsKeys[i])) {
            Apply(settings, reading, i, line);
        }
    }
    TakeEntry(line, "MAIN=", 5, settings.MainTable, reading.MainOverflowTold, reading);
    TakeEntry(line, "SUB=", 4, settings.InfosTable, reading.InfosOverflowTold, reading);
    bool advertsNeverOverflow = false; // reading ends at the 19th advert
    TakeEntry(line, "BBS=", 4, settings.AdvertsTable, advertsNeverOverflow, reading);
}

std::string_view FirstInvalidSetting(const ControlSettings& s, const ControlReading& reading) {
    struct RangeCheck {
        int Value;
        int Low;
        int High;
        std::string_view Message;
    };
    // The window sizes as written: a size above 255 would have passed once cut to a byte.
    const std::array<RangeCheck, 9> checks{{
        {reading.SubWindowWritten, 2, 20, "SubWindow OUT OF RANGE!"},
        {reading.AddsWindowWritten, 2, 20, "AddsWindow OUT OF RANGE!"},
        {s.MainX, 1, 56, "MainX COORDINATE OUT OF RANGE!"},
        {s.MainY, 1, 17, "MainY COORDINATE OUT OF RANGE!"},
        {s.SubX, 1, 54, "SubX COORDINATE OUT OF RANGE!"},
        {s.SubY, 1, 21, "SubY COORDINATE OUT OF RANGE!"},
        {s.AddsX, 1, 75, "AddsX COORDINATE OUT OF RANGE!"},
        {s.AddsY, 1, 23 - static_cast<int>(s.AddsWindow), "AddsY COORDINATE OUT OF RANGE!"},
        {reading.AnimateSpeedWritten, 0, 255, "AnimSpeed OUT OF RANGE"},
    }};
    for (const RangeCheck& check : checks) {
        if (check.Value < check.Low || check.Value > check.High) {
            return check.Message;
        }
    }
    if (s.AnimateRight.Length() != s.AnimateLeft.Length()) {
        return "AnimateRight and AnimateLeft MUST HAVE SAME LENGTH!";
    }
    return {};
}

} // namespace app
