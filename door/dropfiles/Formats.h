// One reader per drop-file format, each in the file named after it; DropFiles.cpp picks the
// reader for a file's kind.
#pragma once

#include "door/DropFiles.h"
#include "door/dropfiles/LineReader.h"

#include <cstdint>
#include <span>

namespace door::dropfiles {

// DOOR32.SYS: the link's kind and descriptor first; WWIV counts the time left in seconds.
void ReadDoor32Sys(LineReader& in, DropFileDetails& d);
// DOOR.SYS: the port first; the handle only in the 52-line form.
void ReadDoorSys(LineReader& in, DropFileDetails& d);
// DORINFOn.DEF and DORINFO.n: the caller's name on two lines.
void ReadDorInfo(LineReader& in, DropFileDetails& d);
// CHAIN.TXT: the handle first, the time left in seconds.
void ReadChainTxt(LineReader& in, DropFileDetails& d);

// A BBSDEV.DRP has at least this many lines, else it breaks its format.
constexpr int BbsDevLines = 19;
// BBSDEV.DRP is UTF-8 and versioned: a file that breaks either comes back Broken.
[[nodiscard]] DropFileDetails ParseBbsDevDrp(std::span<const std::uint8_t> bytes);

} // namespace door::dropfiles
