// DOS path expansion: drive, canonical directory, 8.3 name and what the directory holds there.
#pragma once

#include "base/BoundedString.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// Bits of a non-negative ExpandPath result; a negative result is an error (see ExpandPath).
inline constexpr std::int16_t PathWild = 0x0001;   // "?" or "*" in the name or extension
inline constexpr std::int16_t PathExt = 0x0002;    // a dot follows the name
inline constexpr std::int16_t PathName = 0x0004;   // a name of at least one character
inline constexpr std::int16_t PathDir = 0x0008;    // a directory part, dots, or a found directory
inline constexpr std::int16_t PathDrive = 0x0010;  // a drive letter was given
inline constexpr std::int16_t PathExists = 0x0020; // a file (not a directory) of that name
// The found entry's DOS attributes sit in bits 8-14: 0x0100 read-only, 0x1000 directory.
inline constexpr int PathAttributeShift = 8;
inline constexpr std::int16_t PathReadOnly = 0x0100;
inline constexpr std::int16_t PathIsDirectory = 0x1000;

// Mode bit 0: a program is looked for, so a name that turns out to be a directory is not found;
// without it the directory is taken into the directory part.
inline constexpr std::uint16_t LookForProgram = 0x0001;

struct PathParts {
    // A letter and a colon; empty for the host's own file system, where paths without a drive
    // letter lead (it has no letter of its own).
    base::BoundedString<2> Drive;
    base::BoundedString<66> Directory; // begins and ends with "\", just "\" for the root
    base::BoundedString<8> Name;
    base::BoundedString<4> Extension; // a dot and up to three characters, or empty
    base::BoundedString<81> FullPath; // empty whenever the result is negative
};

// Expands input to a full DOS path and says what it names. Errors: -1 the drive's current
// directory cannot be read (no such drive), -2 the directory does not exist, -3 a run of dots
// followed by another character, -4 no drive letter before the colon, -5 the directory does not
// fit in 66 characters, -6 a storage device failed during the expansion. An error empties the
// full path; the other parts keep what was worked out before it. No current directory changes
// and a failing device never stops the door.
[[nodiscard]] std::int16_t ExpandPath(std::string_view input, std::uint16_t mode, PathParts& parts);

} // namespace launcher
