// Handing the caller over: EXITINFO.BBS read into the session at start and written back at the end.
#pragma once

#include <string_view>

namespace door {

// Reads dir + "exitinfo.bbs" into the session, or puts the local defaults in place.
void ReadExitInfo(std::string_view dir);

// Writes the session's ExitRecord whole over the very file ReadExitInfo read from dir (whatever
// its spelling; through a link, the link's target), unless none was read or the defaults are in
// use (the caller is "Sysop" or from "This BBS"). Bytes the file holds past the record are the
// host's and are written back unchanged after it.
void WriteExitInfo(std::string_view dir);

// True while the session holds the defaults that stand for a missing EXITINFO.BBS.
[[nodiscard]] bool DefaultsInUse();

} // namespace door
