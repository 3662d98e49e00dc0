// The launcher's state record: the command processor once found, kept for the whole run.
#pragma once

#include "base/BoundedString.h"

namespace launcher {

struct LauncherState {
    // Empty while no command processor is known; the first one found stays for the run.
    base::BoundedString<255> CommandProcessorPath;
    // The options taken from its setting, with one closing blank when there are any.
    base::BoundedString<129> CommandProcessorOptions;
};

extern LauncherState Launcher;

void ResetLauncherState();

} // namespace launcher
