// The sysop's chat with the caller: a split screen for ANSI callers, a line chat for the others.
#pragma once

namespace door {

// Called by the Alt-C sequence between its screen save and screen restore.
void SysopChat();

} // namespace door
