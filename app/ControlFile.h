// The reader of TREVLN!.CTL: its line rules, the settings keys, the menu entries and the checks.
#pragma once

#include "app/Settings.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A line longer than this is cut, and the rest of it skipped.
inline constexpr std::size_t ControlLineMax = 79;
// Reading ends when an advert line brings the adverts table to this count.
inline constexpr std::uint8_t LastAdvert = 19;

// The settings keys, tried in this order on every line.
inline constexpr std::array<std::string_view, 18> SettingsKeys{
    "MainBackground=",
    "SubBackground=",
    "AdvertsBackground=",
    "MainX=",
    "MainY=",
    "SubX=",
    "SubY=",
    "AddsX=",
    "AddsY=",
    "SubWindow=",
    "AddsWindow=",
    "Lightbar-Foreground=",
    "Lightbar-Background=",
    "Normal-Foreground=",
    "Normal-Background=",
    "AnimateRight=",
    "AnimateLeft=",
    "AnimateSpeed=",
};

// True when the line does not start with ";" and holds the key (its "=" included) anywhere; the
// line is then cut to its value, everything after its first "=".
[[nodiscard]] bool MatchKey(std::string& line, std::string_view key);

// The passed-over lines a reading keeps.
inline constexpr std::size_t PassedKept = 20;

// A line the reading passed over that the sysop most likely meant to count.
struct PassedLine {
    enum class Why : std::uint8_t {
        UnknownKey,  // no key the door knows (keys are case-sensitive)
        EntryNoHash, // a MAIN=, SUB= or BBS= line without the "#" before its action
        Utf8,        // text in UTF-8, which the door shows as CP437 ("Caf\xC3\xA9" as "Caf├⌐")
    };
    Why Reason = Why::UnknownKey;
    std::uint16_t Number = 0; // counted from 1
    std::string Text;         // as read, cut to the line limit
    std::string Nearest;      // the known key the line comes closest to; empty when none is close
};

// The sysop's words for a passed line, its number and text first:
//   line 4 "Subwindow=4": no key the door knows (keys are case-sensitive: SubWindow=?)
[[nodiscard]] std::string DescribePassedLine(const PassedLine& line);

// One reading of the control file in progress: the line being gathered, the numbers as written
// (which the checks look at before they are cut to their fields), and what is worth telling.
struct ControlReading {
    std::string Line;
    bool LineStarted = false;
    bool SkippingRest = false; // past the 79th character of the current line
    bool Finished = false;     // the last advert was read: no further line counts
    std::uint16_t SubWindowWritten = 0;
    std::uint16_t AddsWindowWritten = 0;
    std::uint16_t AnimateSpeedWritten = 0;
    std::bitset<SettingsKeys.size()> UnreadableTold;
    bool MainOverflowTold = false;
    bool InfosOverflowTold = false;
    std::uint16_t LineNumber = 0; // of the line being read, from 1
    // Per settings key: the line that last set it (0 for none in this reading) and its value
    // as written there.
    std::array<std::uint16_t, SettingsKeys.size()> SetOnLine{};
    std::array<std::string, SettingsKeys.size()> WrittenValue{};
    // The first PassedKept lines passed over, and how many more there were: a file that is
    // not a control file at all costs no more than that.
    std::vector<PassedLine> Passed;
    std::size_t PassedLeftOut = 0;
    // Messages for the sysop (local screen and log), in the order they arose.
    std::vector<std::string> Notices;
};

// What the last reading of the control file saw beyond the settings, for the sysop's messages:
// the file it read and the reading's own record.
struct ControlFileNotes {
    std::string Path; // as the door named it; empty before any reading
    ControlReading Reading;
};

extern ControlFileNotes ControlNotes;

// Applies the reset rules of a new reading to the settings and starts the reading record.
void BeginReading(ControlSettings& settings, ControlReading& reading);

// Feeds the next bytes of the file: CR LF or a lone LF ends a line, a CR is never part of one.
// Returns false once the reading is finished and no further byte is wanted.
bool FeedControlBytes(ControlSettings& settings, ControlReading& reading,
                      std::span<const std::uint8_t> bytes);

// The end of the file: a last line without a line end still counts.
void EndReading(ControlSettings& settings, ControlReading& reading);

// One line, at most ControlLineMax characters, through the comment, Use48Lines, settings and
// entry rules.
void TakeControlLine(ControlSettings& settings, ControlReading& reading, std::string line);

// The message of the first check that fails, or empty when all pass.
[[nodiscard]] std::string_view FirstInvalidSetting(const ControlSettings& settings,
                                                   const ControlReading& reading);

// What the sysop changes for the first check that fails: the line that set the value, or that no
// line does, the range, and the passed line that was probably meant; empty when all pass.
[[nodiscard]] std::string WhyInvalid(const ControlSettings& settings,
                                     const ControlReading& reading);

// The passed-over lines that look like a try at key ("SubWindow=", "MAIN="), for the messages
// about what that key would have set.
[[nodiscard]] std::string MeantLines(const ControlReading& reading, std::string_view key);

// True when the text holds bytes above 127 that all form UTF-8 sequences of two to four bytes:
// text written in UTF-8, not CP437, which almost never reads as valid UTF-8.
[[nodiscard]] bool LooksLikeUtf8(std::string_view text);

} // namespace app
