// The program's way in and out: start-up order, run mode, leaving to a host menu.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class RunMode { AdvertsOnly, BulletinsOnly, FullMenu };

// Option A wins over B; only the bare option ("+") counts.
[[nodiscard]] RunMode ChooseRunMode();

// The arguments that select no run mode: neither the bare /A or /B the lookup reads (hosts pass
// extra arguments, which the door leaves alone), each with why, as "\"/C\" (no option of the
// door)" or "\"/Ax\" (not /A alone)".
[[nodiscard]] std::vector<std::string> IgnoredArguments();

// Every subsystem's state back to its start values, as a fresh process has them.
void ResetAllState();

// The start-up order up to the run mode: console, renderer, launcher, session, settings.
void StartUp();

// With no EXITINFO.BBS and no drop file that names a caller on line, a link that can carry only a
// remote caller (a socket, other than standard input) would leave the local stand-in "Sysop"
// waiting for ever, with nobody at either end: a fatal error naming the files looked for and
// where. Nothing happens otherwise.
void RequireCallerOnRemoteLink();

// Runs the door from start-up to its end over the installed platform; returns the exit code.
[[nodiscard]] int RunDoor();

// Never returns: every path ends the program.
[[noreturn]] void MainFlow();

// The end of an adverts-only or bulletins-only run: EXITINFO.BBS goes back as it was read, both
// screens are cleared to black, exit code 0.
[[noreturn]] void EndBrowsingRun();

// Puts the menu name on the host's menu stack, the minutes left and the user record into
// EXITINFO.BBS, and writes it; the caller ends the program with exit code 0.
void LeaveToMenu(std::string_view menuName);

} // namespace app
