/*
 * Turns the bytes of the control file into settings and menu tables, and keeps a record from which
 * the sysop can be told what was wrong. BeginReading must run first; FeedControlBytes then gathers
 * lines across calls and EndReading hands over an unfinished last one. Each gathered line passes
 * through TakeControlLine, which lets the settings keys and then the three entry tests work on one
 * string that shrinks as they match. ControlReading carries the state shared by all these steps:
 * the partial line, the line number, the numbers as written and the lines passed over. Once
 * reading is over, FirstInvalidSetting and WhyInvalid walk the same table of range checks, so both
 * speak of the same failing setting.
 */
#include "app/ControlFile.h"

#include "door/Session.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace app {

namespace {

// The positions must match SettingsKeys one for one: Apply casts an index of that array to a Key,
// and WhereSet and WhyInvalid cast back to find the name. A key added to one list alone, or in
// another place, would send values to the wrong field.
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

// The overflow notice in TakeEntry spells out 30 and 31ST in its text, so a new limit has to be
// changed there too.
constexpr std::uint8_t MaxEntries = 30;

// The number ParseNumber reads, or nothing where it can read none (0 is a valid value, so a
// typing mistake must be told apart from it).
[[nodiscard]] bool IsNumber(std::string_view s) {
    // The order is fixed: blanks, one "+", one "$", then digits to the very end. " +$1F" is read
    // as 31, while "$+1F", "-5" and "5 " with a trailing blank are refused.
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
    // Catches an empty value as well as a lone "+" or "$", which would otherwise pass the digit
    // loop with no digit seen.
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
        // Testing after each digit keeps the sum from wrapping however long the text is: the
        // largest value carried on is 65535, and 65535 * 16 + 15 fits easily in 32 bits.
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

// Control bytes of a value stay out of the sysop's messages and the log.
[[nodiscard]] std::string Printable(std::string_view s) {
    // Bytes above 127 are kept, so CP437 letters in a value still show in the message.
    std::string out(s);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            ch = '?';
        }
    }
    return out;
}

// Every name a line can begin with, for the nearest one to a line that matches none.
constexpr std::size_t LongestKey = 20; // "Lightbar-Foreground="

// Built at compile time from SettingsKeys, so a new settings key is offered as a suggestion
// without a change here. "Use48Lines" is the one name without a "=", which is why its users test
// the last character before cutting it off.
constexpr std::array<std::string_view, SettingsKeys.size() + 4> KnownKeys = [] {
    std::array<std::string_view, SettingsKeys.size() + 4> keys{};
    for (std::size_t i = 0; i < SettingsKeys.size(); ++i) {
        keys[i] = SettingsKeys[i];
    }
    keys[SettingsKeys.size()] = "MAIN=";
    keys[SettingsKeys.size() + 1] = "SUB=";
    keys[SettingsKeys.size() + 2] = "BBS=";
    keys[SettingsKeys.size() + 3] = "Use48Lines";
    return keys;
}();
// Distance indexes a row of LongestKey + 1 cells by the length of the key; a longer key would
// write past its end, so the build stops here instead.
static_assert(std::all_of(KnownKeys.begin(), KnownKeys.end(),
                          [](std::string_view key) { return key.size() <= LongestKey; }));

// Folds the letters A to Z only and does not depend on the locale; other bytes compare as they
// are.
[[nodiscard]] char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits (insert, delete, change) between two names, letters compared without regard to case,
// counted up to limit + 1 (a row that holds nothing within the limit ends the count); b is a
// known key, so one row of LongestKey + 1 holds it.
[[nodiscard]] std::size_t Distance(std::string_view a, std::string_view b,
                                   std::size_t limit = LongestKey) {
    // One row of the edit table, reused for each letter of a: row[j] is the number of edits
    // between the letters of a taken so far and the first j letters of b. It starts as j, the cost
    // of inserting j letters into nothing.
    std::array<std::size_t, LongestKey + 1> row{};
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the cell up and to the left, which row[j] is about to overwrite; it must be saved
        // before row[0] changes.
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t change = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
            // The cheapest of a delete or insert (a neighbour plus 1) and a change (the diagonal,
            // free when the letters match). "MainZ" against "MainX" ends at 1, "Subwindow" against
            // "SubWindow" at 0.
            row[j] = std::min(std::min(above, row[j - 1]) + 1, change);
            least = std::min(least, row[j]);
            diagonal = above;
        }
        // The least value of a row never falls in later rows, so the final count is already known
        // to be over the limit. The result is then only "too far", not the true distance.
        if (least > limit) {
            return limit + 1;
        }
    }
    return row[b.size()];
}

[[nodiscard]] std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The name a line that matched no key begins with: its text up to its first "=", or its first
// word.
[[nodiscard]] std::string_view WrittenKey(std::string_view line) {
    // The view returned points into the caller's text and lives no longer than it. "MainZ = 5"
    // gives "MainZ", and "Use48Line on", having no "=", gives "Use48Line".
    line = TrimBlanks(line);
    const std::size_t equals = line.find('=');
    return TrimBlanks(equals != std::string_view::npos
                          ? line.substr(0, equals)
                          : line.substr(0, line.find_first_of(" \t#")));
}

// A line of nothing but blanks, or the end-of-file byte DOS editors leave.
[[nodiscard]] bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\x1A") == std::string_view::npos;
}

// The known key a line that matched none comes closest to, within a third of the key's length.
[[nodiscard]] std::string NearestKey(std::string_view line) {
    // Returns the key as it stands in KnownKeys, with its "=", because MeantLines compares it with
    // names in that form. The comparison itself leaves the "=" out, as WrittenKey does.
    const std::string_view written = WrittenKey(line);
    // Far longer than any key, or with characters no key has: no key was meant, and the
    // comparison is not worth its cost.
    const bool keyLike = std::all_of(written.begin(), written.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
    if (written.empty() || written.size() > 2 * LongestKey || !keyLike) {
        return {};
    }
    std::string_view best;
    std::size_t bestDistance = 0;
    for (const std::string_view key : KnownKeys) {
        const std::string_view name = key.back() == '=' ? key.substr(0, key.size() - 1) : key;
        // Short names still get one edit: "MainX" has 5 letters and allows 1, "SubWindow" has 9
        // and allows 3.
        const std::size_t within = std::max<std::size_t>(1, name.size() / 3);
        // The lengths alone differ by more edits than that.
        if (written.size() > name.size() + within || name.size() > written.size() + within) {
            continue;
        }
        const std::size_t d = Distance(written, name, within);
        // Strictly less, so on a tie the earlier key in KnownKeys stays: "MainZ" is one edit from
        // both "MainX" and "MainY", and "MainX=" is returned.
        if (d <= within && (best.empty() || d < bestDistance)) {
            best = key;
            bestDistance = d;
        }
    }
    return std::string(best);
}

// Takes the number from reading.LineNumber, so it must be called while that line is still the
// current one. Once the list is full, further lines are only counted.
void NotePassed(ControlReading& reading, PassedLine::Why why, std::string_view line,
                std::string nearest = {}) {
    if (reading.Passed.size() >= PassedKept) {
        ++reading.PassedLeftOut;
        return;
    }
    reading.Passed.push_back({why, reading.LineNumber, std::string(line), std::move(nearest)});
}

// The notice is given once per key and reading, however many lines repeat the mistake, with
// UnreadableTold as the memory. The value is still parsed and returned, so the caller stores
// something in either case and the range checks judge it.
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

// The value is recorded before anything is stored, so when a key appears on several lines the
// record names the last one, which is also the one that counts.
void Apply(ControlSettings& s, ControlReading& reading, std::size_t keyIndex,
           std::string_view value) {
    reading.SetOnLine[keyIndex] = reading.LineNumber;
    reading.WrittenValue[keyIndex] = value;
    const auto key = static_cast<Key>(keyIndex);
    // The text settings leave here, before ReadNumber, so a file name or a row of animation
    // characters never raises the notice about numbers.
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
        // The written number is kept even when the field is not changed: with SubWindow=300 the
        // field keeps its former value, and the check sees 300 and fails.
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
// Returns false when the line does not hold the key.
bool TakeEntry(std::string& line, std::string_view key, std::size_t labelStart, MenuTable& table,
               bool& overflowTold, ControlReading& reading) {
    if (line.empty() || line.front() == ';' || line.find(key) == std::string::npos) {
        return false;
    }
    // Without a "#" the line is left whole, so the entry tests that follow still see all of it.
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos) {
        NotePassed(reading, PassedLine::Why::EntryNoHash, line);
        return true;
    }
    // The label starts at a fixed column wherever the key was found. "MAIN=Games#G" with
    // labelStart 5 gives the label "Games" and the action "G"; a "#" at or before that column
    // gives an empty label instead of a negative length.
    const std::string label =
        hash > labelStart ? line.substr(labelStart, hash - labelStart) : std::string{};
    // Cut before the overflow test, so the later entry tests see the same remainder whether or not
    // this table had room.
    line.erase(0, hash + 1);
    // The tables hold 30 entries; a further one is left out, and the sysop told once.
    if (table.Count >= MaxEntries) {
        if (!overflowTold) {
            overflowTold = true;
            reading.Notices.push_back("! MORE THAN 30 " + std::string(key) +
                                      " ENTRIES: THE 31ST AND LATER ARE LEFT OUT");
        }
        return true;
    }
    // Count is raised first and the slot is Count - 1, so the first entry goes to Entries[0] and
    // the thirtieth to Entries[29].
    ++table.Count;
    MenuEntry& entry = table.Entries[table.Count - 1U];
    entry.Label = label;
    entry.Action = line;
    return true;
}

// The per-line state is cleared and the number raised before the line is taken, since the notes
// made by TakeControlLine carry that number. Blank lines and comments are counted too, so the
// numbers match those of a text editor.
void EndLine(ControlSettings& settings, ControlReading& reading) {
    std::string line;
    line.swap(reading.Line);
    reading.LineStarted = false;
    reading.SkippingRest = false;
    ++reading.LineNumber;
    TakeControlLine(settings, reading, std::move(line));
    // Looked at after the whole line has been applied, so the line that brings the last advert
    // counts in full.
    if (settings.AdvertsTable.Count >= LastAdvert) {
        reading.Finished = true;
    }
}

} // namespace

// Cuts the caller's string on a match, so a key tried later sees only the value.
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
    // Seeded from the settings in force, because a file that names none of these keys leaves them
    // unchanged, and the checks must then judge the value that was kept.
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
    // Only the count is reset, so slots from Count onward can still hold entries of an earlier
    // reading; readers have to stop at Count.
    s.MainTable.Count = 0;
    s.InfosTable.Count = 0;
    s.AdvertsTable.Count = 0;
    for (auto& entry : s.AdvertsTable.Entries) {
        entry.Label = "";
    }
}

// Everything that must outlast a call is in reading, so the file may be split between calls at any
// byte, even inside a line or between CR and LF.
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
        // Set for a CR or a skipped byte too, so EndReading can tell a last line without LF from a
        // file that ended cleanly.
        reading.LineStarted = true;
        if (b == '\r' || reading.SkippingRest) {
            continue;
        }
        // The 80th character is the first one dropped; from there the rest is ignored until the
        // LF, where EndLine clears the flag.
        if (reading.Line.size() == ControlLineMax) {
            reading.SkippingRest = true;
            continue;
        }
        reading.Line.push_back(static_cast<char>(b));
    }
    return !reading.Finished;
}

// After the last advert nothing more is taken, even if a partial line had been gathered.
void EndReading(ControlSettings& settings, ControlReading& reading) {
    if (!reading.Finished && reading.LineStarted) {
        EndLine(settings, reading);
    }
}

void TakeControlLine(ControlSettings& settings, ControlReading& reading, std::string line) {
    // Tested before the UTF-8 check, so comments in any encoding are never reported.
    if (!line.empty() && line.front() == ';') {
        return;
    }
    // Only a note: the line is still applied, and it can be noted a second time if it matches no
    // key.
    if (LooksLikeUtf8(line)) {
        NotePassed(reading, PassedLine::Why::Utf8, line);
    }
    // The matches below cut the line, so the text as read is kept for the blank test and the note
    // at the end.
    const std::string written = line;
    bool taken = false;
    if (line.find("Use48Lines") != std::string::npos) {
        settings.Use48Lines = 1;
        taken = true;
    }
    // The loop goes on after a match, with the line already cut to its value. "MainX=5" leaves
    // "5", which matches nothing more, but "MainX=MainY=7" gives MainX the value "MainY=7" and
    // then MainY the value "7".
    for (std::size_t i = 0; i < SettingsKeys.size(); ++i) {
        if (MatchKey(line, SettingsKeys[i])) {
            Apply(settings, reading, i, line);
            taken = true;
        }
    }
    // TakeEntry stands to the left of the "||" so that it runs even when the line was already
    // taken; the other way round it would be skipped.
    taken =
        TakeEntry(line, "MAIN=", 5, settings.MainTable, reading.MainOverflowTold, reading) || taken;
    taken = TakeEntry(line, "SUB=", 4, settings.InfosTable, reading.InfosOverflowTold, reading) ||
            taken;
    bool advertsNeverOverflow = false; // reading ends at the 19th advert
    taken =
        TakeEntry(line, "BBS=", 4, settings.AdvertsTable, advertsNeverOverflow, reading) || taken;
    if (!taken && !IsBlank(written)) {
        // The nearest key only for a line that is kept.
        NotePassed(reading, PassedLine::Why::UnknownKey, written,
                   reading.Passed.size() < PassedKept ? NearestKey(written) : std::string{});
    }
}

namespace {

// One inclusive range. The values are held as int, so the 16-bit numbers fit and an upper limit
// may be the result of a subtraction.
struct RangeCheck {
    int Value;
    int Low;
    int High;
    Key Of;
    std::string_view Message;
};

// The checks in their order; the window sizes as written: a size above 255 would have passed
// once cut to a byte.
[[nodiscard]] std::array<RangeCheck, 9> RangeChecks(const ControlSettings& s,
                                                    const ControlReading& reading) {
    // The AddsWindow check must stay ahead of AddsY, whose limit depends on it. Once the window is
    // known to be 2 to 20, that limit lies between 21 and 3; a window of 5 allows AddsY up to 18.
    return {{
        {reading.SubWindowWritten, 2, 20, Key::SubWindow, "SubWindow OUT OF RANGE!"},
        {reading.AddsWindowWritten, 2, 20, Key::AddsWindow, "AddsWindow OUT OF RANGE!"},
        {s.MainX, 1, 56, Key::MainX, "MainX COORDINATE OUT OF RANGE!"},
        {s.MainY, 1, 17, Key::MainY, "MainY COORDINATE OUT OF RANGE!"},
        {s.SubX, 1, 54, Key::SubX, "SubX COORDINATE OUT OF RANGE!"},
        {s.SubY, 1, 21, Key::SubY, "SubY COORDINATE OUT OF RANGE!"},
        {s.AddsX, 1, 75, Key::AddsX, "AddsX COORDINATE OUT OF RANGE!"},
        {s.AddsY, 1, 23 - static_cast<int>(s.AddsWindow), Key::AddsY,
         "AddsY COORDINATE OUT OF RANGE!"},
        {reading.AnimateSpeedWritten, 0, 255, Key::AnimateSpeed, "AnimSpeed OUT OF RANGE"},
    }};
}

constexpr std::string_view FramesMessage = "AnimateRight and AnimateLeft MUST HAVE SAME LENGTH!";

// "line 7 sets MainX=70", or that no line of this reading sets the key.
[[nodiscard]] std::string WhereSet(const ControlReading& reading, Key key) {
    // The name already ends in "=", so the value can follow it directly.
    const auto i = static_cast<std::size_t>(key);
    const std::string name(SettingsKeys[i]);
    if (reading.SetOnLine[i] == 0) {
        return "no line sets " + name;
    }
    const std::string& value = reading.WrittenValue[i];
    return "line " + std::to_string(reading.SetOnLine[i]) + " sets " + name + Printable(value);
}

} // namespace

std::string DescribePassedLine(const PassedLine& line) {
    std::string text =
        "line " + std::to_string(line.Number) + " \"" + Printable(line.Text) + "\": ";
    switch (line.Reason) {
    case PassedLine::Why::UnknownKey:
        text += "no key the door knows";
        // The key is worked out again from the stored text, as WrittenKey found it when the line
        // was noted.
        if (const std::string_view key = WrittenKey(line.Text); !line.Nearest.empty()) {
            const std::string_view name =
                line.Nearest.back() == '='
                    ? std::string_view(line.Nearest).substr(0, line.Nearest.size() - 1)
                    : std::string_view(line.Nearest);
            // Distance ignores case, so 0 with differing text means that only the case is wrong.
            // For "MainX 5" the names are equal and just the "=" is missing, so the sysop is asked
            // about "MainX=" instead.
            text += Distance(key, name) == 0 && key != name
                        ? " (keys are case-sensitive: " + line.Nearest + ")"
                        : " (did you mean " + line.Nearest + "?)";
        }
        break;
    case PassedLine::Why::EntryNoHash:
        text += "no \"#\" between the label and the action, so no entry is taken";
        break;
    case PassedLine::Why::Utf8:
        text += "written in UTF-8, which the door shows as CP437: convert the file with "
                "iconv -f UTF-8 -t CP437";
        break;
    }
    return text;
}

// Each line found is led by "; ", so the result can be appended to a sentence and adds nothing
// when there is none. The key must be given with its "=", the form in which Nearest holds it.
std::string MeantLines(const ControlReading& reading, std::string_view key) {
    std::string text;
    for (const PassedLine& line : reading.Passed) {
        const bool meant = (line.Reason == PassedLine::Why::UnknownKey && line.Nearest == key) ||
                           (line.Reason == PassedLine::Why::EntryNoHash &&
                            line.Text.find(key) != std::string::npos);
        if (meant) {
            text += "; " + DescribePassedLine(line);
        }
    }
    return text;
}

// The frame lengths are compared last, after all ranges have passed; WhyInvalid keeps the same
// order so that its explanation fits this message.
std::string_view FirstInvalidSetting(const ControlSettings& s, const ControlReading& reading) {
    for (const RangeCheck& check : RangeChecks(s, reading)) {
        if (check.Value < check.Low || check.Value > check.High) {
            return check.Message;
        }
    }
    if (s.AnimateRight.Length() != s.AnimateLeft.Length()) {
        return FramesMessage;
    }
    return {};
}

std::string WhyInvalid(const ControlSettings& s, const ControlReading& reading) {
    for (const RangeCheck& check : RangeChecks(s, reading)) {
        if (check.Value >= check.Low && check.Value <= check.High) {
            continue;
        }
        const auto i = static_cast<std::size_t>(check.Of);
        const std::string name(SettingsKeys[i]);
        std::string text = WhereSet(reading, check.Of);
        if (reading.SetOnLine[i] != 0 && !IsNumber(reading.WrittenValue[i])) {
            text += ", which is not a number (0 taken)";
        }
        // This can concern only the window sizes and the speed, which BeginReading carries over;
        // the coordinates are reset to 1, which their ranges allow.
        if (reading.SetOnLine[i] == 0 && check.Value != 0) {
            text += " (" + std::to_string(check.Value) + " is kept from an earlier reading)";
        }
        text += "; " + name + " must be " + std::to_string(check.Low) + " to " +
                std::to_string(check.High);
        // The limit for this key is calculated, so the window size behind it is shown to explain
        // the number.
        if (check.Of == Key::AddsY) {
            text += " (23 less AddsWindow=" + std::to_string(s.AddsWindow) + ")";
        }
        return text + MeantLines(reading, name);
    }
    if (s.AnimateRight.Length() != s.AnimateLeft.Length()) {
        std::string text = WhereSet(reading, Key::AnimateRight) + " (" +
                           std::to_string(s.AnimateRight.Length()) + " frames), " +
                           WhereSet(reading, Key::AnimateLeft) + " (" +
                           std::to_string(s.AnimateLeft.Length()) +
                           " frames); give both the same number of characters";
        // Either key may have been misspelt, so the passed lines are searched for both.
        return text + MeantLines(reading, "AnimateRight=") + MeantLines(reading, "AnimateLeft=");
    }
    return {};
}

// Plain ASCII gives false, as it reads the same either way, and one byte that breaks the pattern
// settles the answer for the whole text.
bool LooksLikeUtf8(std::string_view text) {
    bool multiByte = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The lead byte gives the length of the sequence: C3 A9 is two bytes long. A byte from 80
        // to C1 or above F4 cannot begin one, so the text is not UTF-8.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        // The cut sequence counts neither for nor against; the answer rests on whether a complete
        // one came before it.
        if (i + length > text.size()) {
            return multiByte; // a sequence cut by the line limit
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte must have 10 as its top two bits, that is, lie between 80 and
            // BF.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        multiByte = true;
        i += length;
    }
    return multiByte;
}

} // namespace app
