// The sysop's two-row status line at the bottom of the local screen.
#pragma once

namespace door {

// Switches the status line on; the next key poll draws it.
void EnableStatusLine();

} // namespace door
