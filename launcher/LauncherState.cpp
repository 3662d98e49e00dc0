/*
 * Holds the one record launches share, and empties it.
 */
#include "launcher/LauncherState.h"

namespace launcher {

LauncherState Launcher;

void ResetLauncherState() {
    // Both texts become empty: no command processor is known.
    Launcher = LauncherState{};
}

} // namespace launcher
