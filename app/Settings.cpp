#include "app/Settings.h"

#include "console/Console.h"
#include "door/ExitInfo.h"

namespace app {

ControlSettings Control;

void LoadSettings() {
    console::SetTextAttribute(7);
    door::ReadExitInfo("");
}

} // namespace app
