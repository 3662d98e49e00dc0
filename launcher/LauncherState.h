// The launcher's state record, empty at start-up.
#pragma once

namespace launcher {

struct LauncherState {};

extern LauncherState Launcher;

void ResetLauncherState();

} // namespace launcher
