// The sysop's hot-keys at the local keyboard, and the small operations they use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// Acts on a local extended key by the hot-key table; a scan code not in the table does nothing.
void ActOnHotKey(std::uint8_t scan);

// True when key is the 0 that GetKey just returned for a local extended key it acted on as a
// hot-key (or knew nothing of): the sysop's key, done with, and no key at all for the code that
// asked. A caller's NUL, and the 0 of an extended key left whole while hot-keys are off, are
// keys.
[[nodiscard]] bool TakenByHotKey(std::uint8_t key);

// The log line of a sysop's hot-key ("Alt-H: caller hung up"), in the same words wherever the
// key was pressed.
void LogHotKey(std::string_view what);

// Alt-S: the caller's security level edited in the status line, the change logged.
void EditSecurityLogged();

// The Alt-L action: security 0 in the caller's own USERS.BBS record, the lockout screen, a bell,
// the line dropped, exit code 5. Exit code 5 only when that record was written: with no record
// to write (the stand-in caller of a run without EXITINFO.BBS, a caller USERS.BBS does not
// hold) the caller still gets the lockout and the line is dropped, and a record that another
// program keeps locked for 10 s ends it with the line dropped; both end with exit code 1. A
// USERS.BBS that is read-only or that the door may not write ends it at once with exit code 1,
// the caller neither shown the lockout nor hung up.
[[noreturn]] void LockOutCaller();

// The display file of that stem from the host's text-files directory, without stop keys.
void ShowTextFile(std::string_view stem);
// The name ShowTextFile shows: the text-files directory as CONFIG.RA holds it and the stem,
// joined without a separator.
[[nodiscard]] std::string TextFilePath(std::string_view stem);

// What the lockout would show this caller short of its screen: no LOCKOUT.A?? in the text-files
// directory, or none of the variants ShowFile tries for the caller's terminal; empty when a
// variant is there.
[[nodiscard]] std::string LockoutScreenProblem();

// One bell: for the caller when one is on line, else for the sysop.
void BeepCaller();

} // namespace door
