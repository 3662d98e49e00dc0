// Which file a program name stands for, which command processor runs batch files, and where a
// swap file could go.
#pragma once

#include "base/BoundedString.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// The non-negative results of ResolveProgram.
inline constexpr int NotFound = 0;
inline constexpr int Executable = 1; // .COM, .EXE, any other explicit extension but .BAT, or a
                                     // host executable without an extension
inline constexpr int BatchFile = 2;
inline constexpr int CommandProcessorOnly = 3; // an empty name with a command processor known

// The value of a variable in the door's environment: the name upper-cased, the first entry that
// begins with "NAME=", at most 255 characters; empty when there is none.
[[nodiscard]] std::string EnvValue(std::string_view name);

// True when the entry exists and is not a directory; never true for a name with wildcards.
[[nodiscard]] bool ExistsAsFile(std::string_view path);

// Tries path + ".COM", ".EXE", ".BAT" in that order, then hostProgram (the path itself unless
// given: the name as written, before any 8.3 cut) as a host executable; the first found replaces
// path. NotFound leaves path as it was.
[[nodiscard]] int TryProgramExtensions(base::Text& path);
[[nodiscard]] int TryProgramExtensions(base::Text& path, std::string_view hostProgram);

// Finds the file a program name stands for: in the current directory, then along PATH for a
// name with neither drive nor directory. path becomes its expansion (the file to run when one
// was found). Negative results are those of ExpandPath; -3 also for wildcards or no name, -7 for
// an empty name while no command processor is known.
[[nodiscard]] int ResolveProgram(base::Text& path);

// Fills the launcher's command processor from COMSPEC, else SHELL, else /bin/sh, unless one is
// known already. An empty path afterwards means none is known; the next call tries again.
void ResolveCommandProcessor();

// The first usable directory of TMP, TEMP, ".\" and "\": an existing directory, not read-only,
// as a full path ending in "\". False when none qualifies. RunSwapped writes no swap file on this
// system (see Executor.h), so nothing here calls it while a child runs.
[[nodiscard]] bool ChooseSwapDirectory(base::BoundedString<81>& directory);

} // namespace launcher
