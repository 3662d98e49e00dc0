#include "app/Settings.h"

#include "console/Console.h"
#include "door/DropFiles.h"
#include "door/ExitInfo.h"
#include "door/Session.h"
#include "platform/Platform.h"

namespace app {

ControlSettings Control;

void LoadSettings() {
    console::SetTextAttribute(7);
    door::ReadExitInfo("");
    door::TakeDropFile();
    // A sysop who runs the door by hand on a terminal gets it as the local screen from here on.
    platform::NoteCallerKnown(door::Session.Baud != 0);
}

} // namespace app
